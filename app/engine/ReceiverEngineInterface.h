#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/FoundPhone.h"
#include "TavloCore/receiver/StreamClient.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavlo {

// What the application model needs from the receiver engine: its operations, all called on the main
// thread, and its four reports. The engine makes no user-facing decisions; the model does.
class ReceiverEngineInterface {
public:
    struct Callbacks {
        std::function<void(const StreamClient::Event&)> onEvent; // on the stream client's thread
        std::function<void(const std::string&)> onCode;          // a pairing code's text; discovery queue
        std::function<void(const FoundPhone&)> onPaired;         // scanned the code; discovery queue
        std::function<void(const FoundPhone&)> onFound;          // answered a finder; discovery queue
    };

    virtual ~ReceiverEngineInterface() = default;

    // Sets the reports, once, before any operation. They may be called on any thread until the engine
    // is destroyed; the model's own callbacks only post to its thread.
    virtual void setCallbacks(Callbacks callbacks) = 0;

    virtual void beginCode() = 0;
    virtual void cancelCode() = 0;
    // Plain finders for these tokens, in this order; an empty list stops them. Ignored while a
    // connection is current.
    virtual void watch(std::vector<Bytes> tokens) = 0;
    virtual void wake(Bytes token) = 0;
    virtual void stopFinding() = 0;
    virtual void connect(uint32_t ip, uint16_t port, Bytes token) = 0;
    virtual void disconnect() = 0;

    // Stops every thread and queue of the engine and waits for them; afterwards the operations do
    // nothing and no report comes. Called on the main thread before the last reference goes, so that
    // nothing of the engine runs while the program ends. A second call does nothing.
    virtual void shutdown() {}
};

} // namespace tavlo
