/*
 * Runs the client's end of the message socket. All reading goes through pump(), which sorts
 * incoming messages: replies go to the waiting request, frames are queued for nextFrame(), outputs
 * are recorded, and releases drop held pictures. readLock_ is taken first and held for a whole
 * exchange, while stateLock_ is taken briefly around the queues, so post() and hold() can run
 * while another thread waits for a reply. Socket and protocol failures close the connection and
 * surface as ObjectError; it is not reopened.
 */
#include "camera-extension/client/ObjectConnection.h"

#include "TavloCore/Clock.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SeqPacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tavlo {

std::shared_ptr<ObjectConnection> ObjectConnection::open(const std::string& path) {
    sockaddr_un address{};
    // The path needs room for its terminating zero, which the copy below includes: a path exactly
    // as long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        fail(ObjectError::unavailable);
    // Sequenced packets keep message boundaries, so one receive yields one whole message and no
    // reassembly is needed.
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd)
        fail(ObjectError::unavailable);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    do {
        result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fail(ObjectError::unavailable);
    return std::shared_ptr<ObjectConnection>(new ObjectConnection(fd.release()));
}

int64_t ObjectConnection::peerPid() const {
    int64_t pid = 0;
    socket_.withOpen([&](int fd) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer)
            pid = peer.pid;
    });
    return pid;
}

ObjectConnection::~ObjectConnection() {
    close();
}

void ObjectConnection::close() {
    socket_.close();
    // The contents are swapped into locals that outlive the guard, so pictures and descriptors are
    // let go after stateLock_ is released.
    std::multimap<uint64_t, std::shared_ptr<PixelBuffer>> held;
    std::deque<Arrived> frames;
    {
        std::lock_guard guard(stateLock_);
        held.swap(held_);
        frames.swap(frames_);
    }
}

// Closes before throwing, so that isOpen() is already false when the caller sees the error and a
// client knows to open a new link.
void ObjectConnection::broken(int) {
    close();
    fail(ObjectError::closed);
}

// Takes neither readLock_ nor stateLock_. A full socket also gives false, and the connection stays
// open: the caller decides whether that is fatal.
bool ObjectConnection::post(const ObjectMessage& message, int descriptor) {
    try {
        auto use = socket_.use();
        return SeqPacket::send(use.fd(), message.encoded(), descriptor) == SeqPacket::Result::done;
    } catch (const Error<SocketError>&) {
        return false;
    }
}

// Each round drains the socket, then checks the deadline, then sleeps in poll(). Because draining
// comes first, a deadline already passed still yields what has arrived. Want::nothing returns
// after one drain and ignores the deadline.
std::optional<ObjectConnection::Arrived> ObjectConnection::pump(Want want, double deadline) {
    using Type = ObjectMessage::Type;
    Bytes bytes;
    for (;;) {
        // Frames taken in earlier, for instance while a request waited for its reply, are handed
        // out first and in order of arrival.
        if (want == Want::frame) {
            std::lock_guard guard(stateLock_);
            if (!frames_.empty()) {
                Arrived first = std::move(frames_.front());
                frames_.pop_front();
                return first;
            }
        }
        // Everything that is there already.
        for (;;) {
            UniqueFd descriptor;
            SeqPacket::Result result;
            try {
                auto use = socket_.use();
                result = SeqPacket::receive(use.fd(), bytes, descriptor, ObjectMessage::maxSize);
            } catch (const Error<SocketError>&) {
                fail(ObjectError::closed);
            }
            if (result == SeqPacket::Result::wouldBlock)
                break;
            if (result != SeqPacket::Result::done)
                broken(0);
            ObjectMessage message;
            try {
                message = ObjectMessage::parse(bytes);
            } catch (const Error<ObjectError>&) {
                close();
                throw;
            }
            switch (message.type) {
            case Type::reply:
                // With no request outstanding, a reply cannot be matched to anything, so the
                // stream of messages is no longer usable.
                if (want != Want::reply) {
                    close();
                    fail(ObjectError::malformed);
                }
                return Arrived{std::move(message), std::move(descriptor)};
            case Type::frame: {
                std::lock_guard guard(stateLock_);
                frames_.push_back({std::move(message), std::move(descriptor)});
                break;
            }
            case Type::output: {
                std::lock_guard guard(stateLock_);
                lastOutput_ = Output{message.stream, message.sequence, message.hostTime};
                break;
            }
            case Type::released: {
                std::shared_ptr<PixelBuffer> picture;
                {
                    std::lock_guard guard(stateLock_);
                    // One release drops one hold. A buffer enqueued twice has two entries here and
                    // needs two releases before both are gone.
                    auto it = held_.find(message.buffer);
                    if (it != held_.end()) {
                        picture = std::move(it->second);
                        held_.erase(it);
                    }
                }
                break; // the picture returns to its pool here, outside the lock
            }
            default:
                close();
                fail(ObjectError::malformed);
            }
        }
        if (want == Want::nothing)
            return std::nullopt;
        // The drain may have queued a frame; going round again picks it up instead of sleeping
        // with it in hand.
        if (want == Want::frame) {
            std::lock_guard guard(stateLock_);
            if (!frames_.empty())
                continue;
        }
        double remaining = deadline - monotonicNow();
        if (remaining <= 0)
            return std::nullopt;
        try {
            auto use = socket_.use();
            pollfd readable{use.fd(), POLLIN, 0};
            // Rounded up so that a short remainder still sleeps: 0.0004 s becomes 1 ms, where 0
            // would spin. Longer waits are cut into slices, so 90 s polls for 60000 ms and the
            // loop then waits for the rest.
            int ms = int(std::ceil(std::min(remaining, 60.0) * 1000));
            if (::poll(&readable, 1, ms) < 0 && errno != EINTR)
                broken(errno);
        } catch (const Error<SocketError>&) {
            fail(ObjectError::closed);
        }
    }
}

ObjectConnection::Reply ObjectConnection::request(const ObjectMessage& message, double timeout) {
    // Held from the drain to the reply, so one request is outstanding at a time and the next reply
    // belongs to it.
    std::lock_guard guard(readLock_);
    // What came before the request is not its reply.
    pump(Want::nothing, 0);
    if (!post(message)) {
        close();
        fail(ObjectError::closed);
    }
    auto arrived = pump(Want::reply, monotonicNow() + timeout);
    if (!arrived) {
        close();
        fail(ObjectError::timedOut);
    }
    // A refusal is a complete answer, so unlike the failures above it leaves the connection open.
    if (!arrived->message.ok)
        fail(ObjectError::refused);
    return Reply{std::move(arrived->message.data), std::move(arrived->descriptor)};
}

void ObjectConnection::poll() {
    std::lock_guard guard(readLock_);
    pump(Want::nothing, 0);
}

void ObjectConnection::pollIfFree() {
    // If another thread is reading, that thread's pump() handles the waiting messages, so skipping
    // them loses nothing.
    std::unique_lock guard(readLock_, std::try_to_lock);
    if (guard)
        pump(Want::nothing, 0);
}

std::optional<ViewerFrame> ObjectConnection::nextFrame(double timeout) {
    std::lock_guard guard(readLock_);
    // Fixed once for the whole loop, so skipped frames do not extend the wait.
    double deadline = monotonicNow() + timeout;
    for (;;) {
        auto arrived = pump(Want::frame, deadline);
        if (!arrived)
            return std::nullopt;
        const ObjectMessage& m = arrived->message;
        std::shared_ptr<SharedMapping> mapping;
        // The unsigned fields are bounded before they are cast to int; a width of 4294967295 would
        // otherwise turn into -1. The mapping is then requested with the size that stride and
        // height imply.
        if (arrived->descriptor && m.pixelFormat == pixelFormatI420 &&
            m.width <= uint32_t(PixelBuffer::maxSide) && m.height <= uint32_t(PixelBuffer::maxSide) &&
            m.stride <= uint32_t(2 * PixelBuffer::maxSide) &&
            PixelBuffer::Layout::plausible(int(m.width), int(m.height), int(m.stride))) {
            try {
                mapping = mappings_.get(std::move(arrived->descriptor),
                                        PixelBuffer::Layout::size(int(m.stride), int(m.height)));
            } catch (const Error<ObjectError>&) {
                mapping.reset();
            }
        }
        // A frame that cannot be used is still released, since the service limits how many a
        // viewer may have outstanding.
        if (!mapping) {
            post(ObjectMessage::release(m.frame));
            continue;
        }
        // The frame gets a weak reference, so a viewer that keeps it does not keep the connection
        // alive.
        return ViewerFrame(weak_from_this(), m, std::move(mapping));
    }
}

void ObjectConnection::hold(uint64_t buffer, std::shared_ptr<PixelBuffer> picture) {
    std::lock_guard guard(stateLock_);
    held_.emplace(buffer, std::move(picture));
}

void ObjectConnection::unhold(uint64_t buffer) {
    // Declared before the guard and so destroyed after it: the picture is let go outside the lock.
    std::shared_ptr<PixelBuffer> picture;
    std::lock_guard guard(stateLock_);
    auto it = held_.find(buffer);
    if (it != held_.end()) {
        picture = std::move(it->second);
        held_.erase(it);
    }
}

size_t ObjectConnection::holds() {
    std::lock_guard guard(stateLock_);
    return held_.size();
}

std::optional<ObjectConnection::Output> ObjectConnection::lastOutput() {
    std::lock_guard guard(stateLock_);
    return lastOutput_;
}

} // namespace tavlo
