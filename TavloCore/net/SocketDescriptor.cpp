/*
 * Counts the uses of a descriptor in progress, so that its number goes back to the system only
 * when none is left: use() raises the count, the end of a Use lowers it through release(), and
 * close() either closes at once or parks the number in closing_.
 */
#include "TavloCore/net/SocketDescriptor.h"

#include "TavloCore/net/SocketError.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tavlo {

SocketDescriptor::Use::~Use() {
    owner_.release();
}

SocketDescriptor::Use SocketDescriptor::use() {
    std::lock_guard guard(lock_);
    if (fd_ < 0)
        fail(SocketError::closed());
    ++users_;
    return Use(*this, fd_);
}

bool SocketDescriptor::isOpen() {
    std::lock_guard guard(lock_);
    return fd_ >= 0;
}

void SocketDescriptor::shutdown() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void SocketDescriptor::close() {
    std::lock_guard guard(lock_);
    if (fd_ < 0)
        return;
    if (users_ == 0) {
        ::close(fd_);
    } else {
        ::shutdown(fd_, SHUT_RDWR);
        closing_ = fd_;
    }
    // From here use() throws, so users_ can only fall and release() closes the parked number once.
    fd_ = -1;
}

void SocketDescriptor::release() {
    std::lock_guard guard(lock_);
    if (--users_ == 0 && closing_ >= 0) {
        ::close(closing_);
        closing_ = -1;
    }
}

} // namespace tavlo
