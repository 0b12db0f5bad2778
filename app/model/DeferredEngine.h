#pragma once

#include "app/engine/ReceiverEngineInterface.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tavlo {

class MainQueue;

// Stands in for a receiver engine that is made on a thread of its own ("tavlo-engine"): making the
// real one reads this computer's identity from the keychain, which may not answer for a long time,
// and the window must not wait for that. Operations asked for meanwhile are kept in order and run on
// the main thread as soon as the engine is there. Main thread only.
class DeferredEngine : public ReceiverEngineInterface {
public:
    using Factory = std::function<std::shared_ptr<ReceiverEngineInterface>()>;

    explicit DeferredEngine(Factory factory);
    // An engine still being made is dropped on its own thread when it arrives.
    ~DeferredEngine() override;

    // Whether the real engine is there.
    bool ready() const { return engine_ != nullptr; }

    void setCallbacks(Callbacks callbacks) override;
    void beginCode() override;
    void cancelCode() override;
    void watch(std::vector<Bytes> tokens) override;
    void wake(Bytes token) override;
    void stopFinding() override;
    void connect(uint32_t ip, uint16_t port, Bytes token) override;
    void disconnect() override;
    // Shuts the engine down now, or, while it is still being made, on its own thread once it is.
    void shutdown() override;

private:
    using Operation = std::function<void(ReceiverEngineInterface&)>;
    void run(Operation operation);
    void arrived(std::shared_ptr<ReceiverEngineInterface> engine);

    QObject context_;
    std::shared_ptr<MainQueue> main_;                 // held weakly by the making thread
    std::shared_ptr<ReceiverEngineInterface> engine_; // main thread; null until made
    std::vector<Operation> waiting_;                  // main thread
    // Set once on the main thread, read by the making thread.
    std::shared_ptr<std::atomic<bool>> shutDown_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tavlo
