/*
 * Runs the factory on a detached thread and queues operations until its engine is handed over to
 * the main thread. The public methods wrap their arguments into an Operation for run(), which
 * executes it at once when engine_ is set and otherwise appends it to waiting_. shutDown_ is
 * shared with the making thread; once it is set, run() drops what it is given.
 */
#include "app/model/DeferredEngine.h"

#include "TavloCore/Thread.h"
#include "app/model/MainQueue.h"

#include <thread>

namespace tavlo {

DeferredEngine::DeferredEngine(Factory factory) : main_(std::make_shared<MainQueue>(&context_)) {
    std::weak_ptr<MainQueue> main = main_;
    // Detached: it may be held by a keychain that does not answer well past the end of this object.
    std::thread([this, main, shutDown = shutDown_, factory = std::move(factory)] {
        nameCurrentThread("tavlo-engine");
        std::shared_ptr<ReceiverEngineInterface> engine = factory();
        if (shutDown->load()) {
            engine->shutdown(); // the program is ending: nothing of it may run on
            return;
        }
        MainQueue::post(main, [this, engine] { arrived(engine); });
        // Not posted (this object is gone): the engine ends here, on this thread.
    }).detach();
}

DeferredEngine::~DeferredEngine() {
    main_->close();
    engine_.reset();
}

void DeferredEngine::arrived(std::shared_ptr<ReceiverEngineInterface> engine) {
    // shutdown() may have run after the making thread looked at the flag and before this was
    // delivered, so it is looked at again.
    if (shutDown_->load()) {
        engine->shutdown();
        return;
    }
    engine_ = std::move(engine);
    // engine_ is set and waiting_ emptied before the first operation runs, so one that asks for
    // another gets it run directly and does not change the list being walked.
    for (Operation& operation : std::exchange(waiting_, {}))
        operation(*engine_);
}

void DeferredEngine::shutdown() {
    shutDown_->store(true);
    waiting_.clear();
    // While the engine is still being made there is nothing to shut down here; the flag makes the
    // making thread or arrived() do it.
    if (engine_)
        engine_->shutdown();
}

void DeferredEngine::run(Operation operation) {
    if (shutDown_->load())
        return;
    if (engine_)
        operation(*engine_);
    else
        waiting_.push_back(std::move(operation));
}

void DeferredEngine::setCallbacks(Callbacks callbacks) {
    run([callbacks = std::move(callbacks)](ReceiverEngineInterface& e) { e.setCallbacks(callbacks); });
}
void DeferredEngine::beginCode() {
    run([](ReceiverEngineInterface& e) { e.beginCode(); });
}
void DeferredEngine::cancelCode() {
    run([](ReceiverEngineInterface& e) { e.cancelCode(); });
}
void DeferredEngine::watch(std::vector<Bytes> tokens) {
    run([tokens = std::move(tokens)](ReceiverEngineInterface& e) { e.watch(tokens); });
}
void DeferredEngine::wake(Bytes token) {
    run([token = std::move(token)](ReceiverEngineInterface& e) { e.wake(token); });
}
void DeferredEngine::stopFinding() {
    run([](ReceiverEngineInterface& e) { e.stopFinding(); });
}
void DeferredEngine::connect(uint32_t ip, uint16_t port, Bytes token) {
    run([ip, port, token = std::move(token)](ReceiverEngineInterface& e) { e.connect(ip, port, token); });
}
void DeferredEngine::disconnect() {
    run([](ReceiverEngineInterface& e) { e.disconnect(); });
}

} // namespace tavlo
