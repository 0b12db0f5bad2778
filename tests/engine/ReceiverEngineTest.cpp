#include "app/engine/ReceiverEngine.h"

#include "ResponderFixture.h"
#include "app/engine/ComputerIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavlo {
namespace {

// A real engine against a real phone responder on 127.0.0.1: the engine's finders address only the
// responder's port there. The responder's clock is manual, so the test lets its reply limit pass.
class ReceiverEngineTest : public test::ResponderFixture {
protected:
    void SetUp() override {
        test::ResponderFixture::SetUp();
        engine = ReceiverEngine::create({port, randomBytes(8), "Test computer", test::loopbackOnly});
        ReceiverEngineInterface::Callbacks callbacks;
        callbacks.onFound = [this](const FoundPhone& phone) {
            std::lock_guard guard(lock);
            found.push_back(phone);
        };
        callbacks.onEvent = [this](const StreamClient::Event& event) {
            std::lock_guard guard(lock);
            events.push_back(event);
        };
        engine->setCallbacks(callbacks);
    }
    void TearDown() override {
        engine.reset();
        test::ResponderFixture::TearDown();
    }

    // A port on 127.0.0.1 where nothing listens.
    static uint16_t unusedPort() {
        TCPListener listener(0);
        return listener.port();
    }

    size_t foundCount() {
        std::lock_guard guard(lock);
        return found.size();
    }
    // Lets the reply limit pass, then waits for another answer to reach onFound.
    bool findsAgain(size_t before, double seconds = 4) {
        for (int i = 0; i < int(seconds * 20); ++i) {
            clock.advance(1);
            if (foundCount() > before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::shared_ptr<ReceiverEngine> engine;
    std::vector<FoundPhone> found;           // guarded by lock
    std::vector<StreamClient::Event> events; // guarded by lock
};

TEST_F(ReceiverEngineTest, WatchersFindASavedPhoneButNotWhileConnected) {
    engine->watch({});
    EXPECT_FALSE(findsAgain(0, 1)); // an empty list watches nothing

    engine->watch({token});
    ASSERT_TRUE(findsAgain(0));
    FoundPhone phone = read(found).front();
    EXPECT_EQ(phone.ip, test::loopback);
    EXPECT_EQ(phone.port, streamPort);
    EXPECT_EQ(phone.token, token);
    EXPECT_EQ(phone.name, phoneName);
    // The first answer with a port stops all watchers.
    EXPECT_FALSE(findsAgain(1, 1));

    // While a connection is current (here one that keeps failing), watching starts nothing.
    uint16_t nobody = unusedPort();
    engine->connect(test::loopback, nobody, randomBytes(16));
    engine->watch({token});
    EXPECT_FALSE(findsAgain(1, 1));

    engine->disconnect();
    size_t before = foundCount();
    engine->watch({token});
    EXPECT_TRUE(findsAgain(before));
}

TEST_F(ReceiverEngineTest, ShutdownEndsEverythingAndLaterOperationsDoNothing) {
    engine->watch({token});
    ASSERT_TRUE(findsAgain(0));
    uint16_t nobody = unusedPort();
    engine->connect(test::loopback, nobody, randomBytes(16)); // a client that keeps retrying
    for (int i = 0; i < 100 && read(events).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(read(events).empty());

    engine->shutdown();
    size_t eventsAtShutdown = read(events).size();
    size_t foundAtShutdown = foundCount();
    engine->shutdown();
    engine->disconnect();
    engine->watch({token});
    engine->beginCode();
    engine->connect(test::loopback, nobody, randomBytes(16));
    EXPECT_FALSE(findsAgain(foundAtShutdown, 1.5)) << "a finder ran after shutdown";
    EXPECT_EQ(read(events).size(), eventsAtShutdown) << "a stream client ran after shutdown";
}

TEST_F(ReceiverEngineTest, ALostConnectionLooksForThePhoneAgainOnlyWhileItIsCurrent) {
    uint16_t nobody = unusedPort();
    // The phone's token, at an address where nothing listens: every attempt fails and the engine looks
    // for the phone on the network.
    engine->connect(test::loopback, nobody, token);
    ASSERT_TRUE(findsAgain(0, 6));
    EXPECT_EQ(read(found).back().port, streamPort);

    engine->disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t before = foundCount();
    EXPECT_FALSE(findsAgain(before, 1.5));
    std::lock_guard guard(lock);
    bool sawDisconnect = false;
    for (const auto& e : events)
        sawDisconnect |= e.kind == StreamClient::Event::Kind::disconnected;
    EXPECT_TRUE(sawDisconnect);
}

TEST(ComputerIdentity, NameFromMachineInfoThenHostName) {
    auto path = std::filesystem::temp_directory_path() / ("tavlo-machine-info-" + std::to_string(getpid()));
    struct Case {
        const char* file;
        std::string name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ana's \\\"Laptop\\\"\"\n", "Ana's \"Laptop\""},
        {"PRETTY_HOSTNAME='Desk 2'\n", "Desk 2"},
    };
    for (const Case& c : cases) {
        std::ofstream(path) << c.file;
        EXPECT_EQ(ComputerIdentity::computerName(path.string()), c.name) << c.file;
    }
    // Without a pretty name: the host name (never empty, "Mac" at worst).
    std::ofstream(path) << "CHASSIS=desktop\n";
    EXPECT_FALSE(ComputerIdentity::computerName(path.string()).empty());
    EXPECT_EQ(ComputerIdentity::computerName(path.string()), ComputerIdentity::computerName("/nonexistent"));
    std::filesystem::remove(path);
}

} // namespace
} // namespace tavlo
