#pragma once

#include "camera-extension/SampleBuffer.h"
#include "camera-extension/StreamOutput.h"
#include "camera-extension/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

class ExtensionClient;
class ExtensionStreamSource;

// One published stream of a device. A source stream sends the device's frames to its outputs (every
// viewer that started it, the loopback device); a sink stream consumes the frames that a client writes
// into its copy of the stream's buffer queue, one at a time.
class ExtensionStream {
public:
    enum class Direction { source, sink };
    enum class ClockType { hostTime };

    struct ScheduledOutput {
        uint64_t sequence;
        uint64_t hostTimeNs;
    };

    // Gets the consumed sample (none: nothing came, or the client went) and the entry's sequence number.
    using ConsumeHandler = std::function<void(std::optional<SampleBuffer> sample, uint64_t sequence)>;

    ExtensionStream(std::string localizedName, Uuid streamID, Direction direction, ClockType clockType,
                    ExtensionStreamSource& source);
    ExtensionStream(const ExtensionStream&) = delete;
    ExtensionStream& operator=(const ExtensionStream&) = delete;

    uint32_t objectID() const { return objectID_; }
    const std::string& localizedName() const { return localizedName_; }
    const Uuid& streamID() const { return streamID_; }
    Direction direction() const { return direction_; }
    ExtensionStreamSource& source() const { return source_; }

    // The stream's owner: frames to every output (source streams). Never waits.
    void send(const SampleBuffer& sample, bool discontinuity, uint64_t hostTimeNs);
    // The stream's owner: the next entry of `client`'s queue (sink streams). The handler runs once, on
    // this thread when an entry waits, else on the object interface's thread when one arrives, the
    // consumption is cancelled or the client goes; at once with none when the client has no queue.
    void consumeSampleBuffer(std::shared_ptr<ExtensionClient> client, ConsumeHandler handler);
    // The stream's owner: the entry consumed last has been output; its client is told.
    void notifyScheduledOutputChanged(ScheduledOutput output);

    // The object interface: viewers come and go, clients announce entries or leave.
    void addOutput(std::shared_ptr<StreamOutput> output);
    void removeOutput(const StreamOutput* output);
    void bufferArrived(const ExtensionClient* client);
    // Ends the waiting consumption with none, when it waits for `client` (any client: nullptr).
    void cancelConsumption(const ExtensionClient* client);

private:
    struct Pending {
        std::shared_ptr<ExtensionClient> client;
        ConsumeHandler handler;
    };

    const uint32_t objectID_;
    const std::string localizedName_;
    const Uuid streamID_;
    const Direction direction_;
    ExtensionStreamSource& source_;

    std::mutex lock_;                                    // taken before a client's own lock
    std::vector<std::shared_ptr<StreamOutput>> outputs_; // guarded by lock_
    std::optional<Pending> pending_;                     // guarded by lock_
    std::weak_ptr<ExtensionClient> consumedFrom_;        // guarded by lock_: the last entry's client
};

} // namespace tavlo
