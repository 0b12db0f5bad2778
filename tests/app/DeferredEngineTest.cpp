// The engine made on a thread of its own: what is asked meanwhile runs once it is there, in order;
// a shutdown before it is there reaches it on its own thread.
#include "app/model/DeferredEngine.h"

#include "TavloCore/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <QTest>
#include <future>
#include <mutex>

namespace tavlo {
namespace {

// Records its calls and the thread of each, for any thread to read.
class RecordingEngine : public ReceiverEngineInterface {
public:
    // Only the call's name is kept; the callbacks are dropped, so this engine never reports
    // anything back.
    void setCallbacks(Callbacks) override { record("setCallbacks"); }
    void beginCode() override { record("beginCode"); }
    void cancelCode() override { record("cancelCode"); }
    // Records how many tokens came, not their bytes: two tokens read as "watch(2)".
    void watch(std::vector<Bytes> tokens) override { record("watch(" + std::to_string(tokens.size()) + ")"); }
    void wake(Bytes token) override { record("wake(" + Hex::encode(token) + ")"); }
    void stopFinding() override { record("stopFinding"); }
    // Of the three arguments only the port is recorded, so a connect to port 5960 reads as
    // "connect(5960)".
    void connect(uint32_t, uint16_t port, Bytes) override { record("connect(" + std::to_string(port) + ")"); }
    void disconnect() override { record("disconnect"); }
    void shutdown() override {
        record("shutdown");
        shutdownThread = std::this_thread::get_id();
    }

    // Returns a copy made under the lock, so a test can compare it while another thread still
    // appends.
    std::vector<std::string> calls() {
        std::lock_guard guard(lock);
        return calls_;
    }
    // Atomic because shutdown() may write it on the deferred engine's thread while the test reads
    // it on its own.
    std::atomic<std::thread::id> shutdownThread;

private:
    void record(std::string call) {
        std::lock_guard guard(lock);
        calls_.push_back(std::move(call));
    }
    std::mutex lock;
    std::vector<std::string> calls_;
};

// Holds the making of the engine back until the test sets `release`. The RecordingEngine exists
// from the start, so a test can check that it has received no calls while the DeferredEngine is
// still waiting for it.
struct Factory {
    std::promise<void> release;
    // Shared, because the lambda in make() takes a copy and a plain std::future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();

    DeferredEngine::Factory make() {
        // Captures by value: the lambda keeps its own share of the engine and the future and does
        // not refer back to this Factory.
        return [released = released, engine = engine] {
            released.wait(); // as a keychain that takes its time
            return std::shared_ptr<ReceiverEngineInterface>(engine);
        };
    }
};

TEST(DeferredEngine, WhatIsAskedMeanwhileRunsInOrderOnceTheEngineIsThere) {
    Factory factory;
    DeferredEngine deferred(factory.make());
    deferred.setCallbacks({});
    deferred.beginCode();
    deferred.watch({Bytes(16, 1), Bytes(16, 2)});
    deferred.connect(0x7F000001, 5960, Bytes(16, 3));
    EXPECT_FALSE(deferred.ready());
    EXPECT_TRUE(factory.engine->calls().empty());

    factory.release.set_value();
    // qWaitFor processes Qt events while it waits, for at most 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deferred.ready(); }, 5000));
    EXPECT_EQ(factory.engine->calls(),
              (std::vector<std::string>{"setCallbacks", "beginCode", "watch(2)", "connect(5960)"}));
    deferred.disconnect();
    EXPECT_EQ(factory.engine->calls().back(), "disconnect") << "at once, now that it is there";
    deferred.shutdown();
    EXPECT_EQ(factory.engine->calls().back(), "shutdown");
    // Once the engine is there, calls go straight through on the caller's thread, shutdown
    // included.
    EXPECT_EQ(factory.engine->shutdownThread.load(), std::this_thread::get_id());
}

TEST(DeferredEngine, AShutdownBeforeTheEngineIsThereReachesItOnItsOwnThread) {
    Factory factory;
    {
        // The wrapper is destroyed while the factory still blocks, so the shutdown has to outlive
        // it. The beginCode asked before the shutdown and the connect asked after it must both be
        // dropped.
        DeferredEngine deferred(factory.make());
        deferred.beginCode();
        deferred.shutdown();
        deferred.connect(0x7F000001, 5960, Bytes(16, 3));
    }
    factory.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !factory.engine->calls().empty(); }, 5000));
    EXPECT_EQ(factory.engine->calls(), std::vector<std::string>{"shutdown"}) << "nothing else runs";
    EXPECT_NE(factory.engine->shutdownThread.load(), std::this_thread::get_id());
}

} // namespace
} // namespace tavlo
