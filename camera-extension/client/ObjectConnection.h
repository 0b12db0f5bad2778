#pragma once

#include "TavloCore/net/SocketDescriptor.h"
#include "camera-extension/interface/MappingCache.h"
#include "camera-extension/interface/ObjectMessage.h"
#include "camera-extension/interface/UniqueFd.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavlo {

class PixelBuffer;
class ViewerFrame;

// One connection to the camera service. Requests wait for their reply; meanwhile, and whenever poll()
// is called, the service's other messages are taken in: frames for a viewer, outputs of the sink, and
// releases of pictures that the connection holds for the service until it is done with them.
//
// Reading (request, poll, nextFrame) is serialised by the connection; sending, holding pictures and
// releasing frames may happen on any thread.
class ObjectConnection : public std::enable_shared_from_this<ObjectConnection> {
public:
    static constexpr size_t cachedMappings = 8;

    // Throws Error<ObjectError> unavailable when nothing listens at `path`.
    static std::shared_ptr<ObjectConnection> open(const std::string& path);
    ~ObjectConnection();
    ObjectConnection(const ObjectConnection&) = delete;
    ObjectConnection& operator=(const ObjectConnection&) = delete;

    struct Reply {
        Bytes data;
        UniqueFd descriptor;
    };
    // Sends `message` and waits up to `timeout` seconds for its reply. Throws Error<ObjectError>: closed,
    // timedOut (the connection is then closed, as a late reply could not be told from the next one),
    // malformed, or refused when the service answers no.
    Reply request(const ObjectMessage& message, double timeout);

    // Sends without waiting; false when it cannot be sent now.
    bool post(const ObjectMessage& message, int descriptor = -1);
    // Takes in whatever the service has sent, without waiting.
    void poll();
    // The same, unless another thread is reading the connection (a request waiting for its reply):
    // then nothing, at once.
    void pollIfFree();
    // The next frame for this viewer, waiting up to `timeout` seconds; none on time-out. Throws
    // Error<ObjectError> closed or malformed.
    std::optional<ViewerFrame> nextFrame(double timeout);

    // Keeps `picture` until the service releases `buffer` once for it.
    void hold(uint64_t buffer, std::shared_ptr<PixelBuffer> picture);
    // Gives up one hold of `buffer` without waiting for the service.
    void unhold(uint64_t buffer);
    size_t holds();

    struct Output {
        uint32_t stream;
        uint64_t sequence;
        uint64_t hostTimeNs;
    };
    // The last entry that the service reported as output.
    std::optional<Output> lastOutput();

    bool isOpen() const { return socket_.isOpen(); }
    // The process at the other end; 0 when unknown.
    int64_t peerPid() const;
    // Ends the connection and gives up every hold.
    void close();

private:
    enum class Want { nothing, reply, frame };
    struct Arrived {
        ObjectMessage message;
        UniqueFd descriptor;
    };

    explicit ObjectConnection(int fd) : socket_(fd) {}
    // Handles messages until what is wanted arrived or the deadline passed. Under readLock_.
    std::optional<Arrived> pump(Want want, double deadline);
    [[noreturn]] void broken(int error);

    mutable SocketDescriptor socket_; // its own lock; innermost

    std::mutex readLock_;                   // one reader at a time; taken before stateLock_
    MappingCache mappings_{cachedMappings}; // guarded by readLock_

    std::mutex stateLock_;
    std::multimap<uint64_t, std::shared_ptr<PixelBuffer>> held_; // guarded by stateLock_
    std::deque<Arrived> frames_;                                 // guarded by stateLock_
    std::optional<Output> lastOutput_;                           // guarded by stateLock_
};

} // namespace tavlo
