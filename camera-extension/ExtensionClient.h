#pragma once

#include "TavloCore/net/SocketDescriptor.h"
#include "camera-extension/SampleBuffer.h"
#include "camera-extension/StreamOutput.h"
#include "camera-extension/interface/MappingCache.h"
#include "camera-extension/interface/ObjectMessage.h"
#include "camera-extension/interface/SinkRing.h"
#include "camera-extension/interface/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tavlo {

// One process connected to the camera's object interface: a viewer of the source stream, the client
// feeding the sink, or both. It is the identity that streams authorise and consume from, and the output
// that takes a viewer's frames.
//
// A viewer holds each frame it was sent until it releases it, and is sent no further frame while it
// holds `maxFramesOut`: a slow or stuck viewer loses frames instead of stalling the camera or pinning
// ever more pictures. A picture taken from the client's queue stays held (its pages may still be read)
// until every frame made from it is released; then the client is told `released`, so it may reuse it.
class ExtensionClient : public StreamOutput, public std::enable_shared_from_this<ExtensionClient> {
public:
    static constexpr size_t maxFramesOut = 2;
    static constexpr size_t cachedPictures = 8;

    ExtensionClient(UniqueFd socket, uid_t uid, pid_t pid);
    ~ExtensionClient() override;

    uid_t uid() const { return uid_; }
    pid_t pid() const { return pid_; }

    // Any thread. False when the message cannot be sent now: the client has gone or reads nothing.
    bool send(const ObjectMessage& message, int descriptor = -1);
    // For the object interface's thread, which reads the socket and ends the connection.
    SocketDescriptor& socket() { return socket_; }
    // Ends the connection and lets go of every frame and entry held for the client.
    void close();
    bool isClosed() { return !socket_.isOpen(); }

    // Started, not yet stopped, starts of each stream by this client; the object interface's thread only.
    std::map<uint32_t, int> starts;

    // The client's copy of a sink stream's buffer queue: a new ring replacing any earlier one. Gives the
    // ring's descriptor for the reply. Throws Error<ServiceError>.
    int copyQueue(uint32_t stream, uint32_t capacity);
    // The client let go of its copy: what it announced and nobody took is released.
    void dropQueue(uint32_t stream);
    bool hasQueue(uint32_t stream);
    // Whether the client asked for any stream: started one or holds a copy of a sink's queue. One that
    // did neither only looked, and may give way to a newcomer when the object interface is full.
    bool asksForStream();
    // The client wrote entry `sequence` and passed its picture. False when that breaks the rules of the
    // ring (not the next entry, more entries than the ring holds, no ring for that stream).
    bool announce(uint32_t stream, uint64_t sequence, UniqueFd picture);

    struct Taken {
        SampleBuffer sample;
        uint64_t sequence;
    };
    // The oldest announced entry of the ring, now counted as read; none when nothing waits.
    std::optional<Taken> take(uint32_t stream);

    // A frame of a source stream that this client views.
    void deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                 uint64_t hostTimeNs) override;
    // The viewer is done with a frame it was sent.
    void releaseFrame(uint64_t frame);

private:
    struct Queue {
        Queue(uint32_t stream, std::unique_ptr<SinkRing> ring) : stream(stream), ring(std::move(ring)) {}
        uint32_t stream;
        std::unique_ptr<SinkRing> ring;
        uint64_t nextAnnounce = 0;
        std::deque<std::pair<uint64_t, UniqueFd>> announced; // entries written, not yet taken
    };

    void sendReleased(uint64_t buffer);
    // Every announced, untaken entry's picture identifier; the queue is gone afterwards.
    std::vector<uint64_t> dropQueueLocked();

    const uid_t uid_;
    const pid_t pid_;
    SocketDescriptor socket_; // its own lock; safe from every thread

    std::mutex lock_;
    std::optional<Queue> queue_;                                   // guarded by lock_
    MappingCache pictures_{cachedPictures};                        // guarded by lock_
    std::map<uint64_t, std::shared_ptr<const Surface>> framesOut_; // guarded by lock_
    uint64_t nextFrame_ = 1;                                       // guarded by lock_
};

} // namespace tavlo
