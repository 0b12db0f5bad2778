/*
 * Wraps sendmsg and recvmsg so that one call moves one whole message with at most one descriptor,
 * and folds errno values into the results. Both calls retry when a signal interrupts them and
 * return wouldBlock instead of waiting, so the caller decides when to try again. send leaves the
 * caller's descriptor open, while receive hands an arriving one to the UniqueFd.
 */
#include "camera-extension/interface/SeqPacket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavlo::SeqPacket {

namespace {

Result fromErrno(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Result::wouldBlock;
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
        return Result::closed;
    return Result::failed;
}

} // namespace

Result send(int socket, ByteView message, int descriptor) {
    // iovec has no const form, hence the cast; sendmsg just reads through the pointer.
    iovec part{const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
    }
    for (;;) {
        ssize_t sent = ::sendmsg(socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return size_t(sent) == message.size() ? Result::done : Result::failed;
        if (errno != EINTR)
            return fromErrno(errno);
    }
}

Result receive(int socket, Bytes& message, UniqueFd& descriptor, size_t maxSize) {
    // Drops a descriptor left from an earlier call, so that the caller holds none after wouldBlock
    // or an error.
    descriptor.reset();
    // One byte more than allowed, so that an oversized message shows as truncated.
    message.resize(maxSize + 1);
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few descriptors, so that extras arrive (and are closed) rather than leak as truncation.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    ssize_t received;
    do {
        received = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        message.clear();
        return fromErrno(errno);
    }
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the control header too, so taking off CMSG_LEN(0) leaves the payload: 8
        // bytes for two descriptors, giving n = 2.
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (count++ == 0)
                descriptor.reset(fd);
            else
                ::close(fd);
        }
    }
    // Zero bytes that came with a descriptor are not the end of the connection, hence the test of
    // `count`.
    if (received == 0 && count == 0) {
        message.clear();
        return Result::closed; // a sequenced-packet socket reads 0 bytes only at its end
    }
    message.resize(size_t(received));
    // The first descriptor has already been taken over by now, so it is closed here. `message`
    // keeps the bytes received, so the caller must go by the result.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || count > 1) {
        descriptor.reset();
        return Result::failed;
    }
    return Result::done;
}

} // namespace tavlo::SeqPacket
