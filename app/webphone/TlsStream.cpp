/*
 * Runs the server side of a TLS connection over a socket, with waits limited by a deadline. Each
 * operation tries its OpenSSL call first; if that needs the socket to become readable or writable,
 * it waits in poll and tries again, and other results go to failWith. The socket must be
 * non-blocking, or the OpenSSL call itself would block and the deadline would not be checked.
 * Deadlines are points in time on the clock of monotonicNow, in seconds, so one value can span
 * several calls. handshake has to finish before data is read or written.
 */
#include "app/webphone/TlsStream.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Error.h"
#include "app/webphone/WebPhoneError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace tavlo {

TlsStream::TlsStream(ssl_ctx_st* context, int fd, int wake) : ssl_(SSL_new(context)), fd_(fd), wake_(wake) {
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        fd_ = -1;
        if (ssl_)
            SSL_free(ssl_);
        ssl_ = nullptr;
        fail(WebPhoneError::tlsFailed);
    }
    // The page's frames are read in two steps (header, then straight into the frame's buffer).
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsStream::~TlsStream() {
    close();
}

// Each part resets its member, so a second call, such as the destructor's, does nothing. The TLS
// goodbye goes first because it needs both the SSL object and an open socket.
void TlsStream::close() {
    if (ssl_) {
        SSL_shutdown(ssl_); // a non-blocking attempt; the socket goes anyway
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        // shutdown ends the connection in both directions but does not release the descriptor; the
        // stream only forgets its number.
        fd_ = -1;
    }
}

void TlsStream::wait(Want want, double deadline) {
    for (;;) {
        double left = deadline - monotonicNow();
        if (left <= 0)
            fail(WebPhoneError::timedOut);
        pollfd fds{fd_, short(want == Want::read ? POLLIN : POLLOUT), 0};
        // The time left is worked out again on each pass, so an interrupting signal does not
        // extend the wait. Rounding up turns 0.4 ms into 1 rather than 0, which would make the
        // loop spin.
        int ready = ::poll(&fds, 1, int(std::ceil(left * 1000)));
        // An error or hang-up on the socket also counts as ready; the repeated OpenSSL call then
        // reports it.
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            fail(WebPhoneError::closed);
    }
}

void TlsStream::failWith(int result) {
    int code = SSL_get_error(ssl_, result);
    // The error queue belongs to the thread, and a leftover entry could distort the next
    // SSL_get_error. It is cleared only after the code has been read, since SSL_get_error looks at
    // the queue too.
    ERR_clear_error();
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && result == 0))
        fail(WebPhoneError::closed);
    if (code == SSL_ERROR_SYSCALL)
        fail(WebPhoneError::closed);
    fail(WebPhoneError::tlsFailed);
}

void TlsStream::handshake(double deadline) {
    for (;;) {
        int result = SSL_accept(ssl_);
        if (result == 1)
            return;
        int code = SSL_get_error(ssl_, result);
        if (code == SSL_ERROR_WANT_READ)
            wait(Want::read, deadline);
        else if (code == SSL_ERROR_WANT_WRITE)
            wait(Want::write, deadline);
        else
            failWith(result);
    }
}

size_t TlsStream::readSome(std::span<uint8_t> into, double deadline) {
    for (;;) {
        size_t got = 0;
        int result = SSL_read_ex(ssl_, into.data(), into.size(), &got);
        if (result == 1)
            return got;
        int code = SSL_get_error(ssl_, result);
        // The direction to wait for comes from OpenSSL, not from the operation: a read may have to
        // send protocol data first, and a write may have to receive some.
        if (code == SSL_ERROR_WANT_READ)
            wait(Want::read, deadline);
        else if (code == SSL_ERROR_WANT_WRITE)
            wait(Want::write, deadline);
        else
            failWith(result);
    }
}

void TlsStream::readExact(std::span<uint8_t> into, double deadline) {
    // One deadline covers all the pieces. If 10 bytes are wanted and 4 arrive, the next pass asks
    // for the remaining 6.
    while (!into.empty())
        into = into.subspan(readSome(into, deadline));
}

void TlsStream::writeAll(ByteView data, double deadline) {
    while (!data.empty()) {
        size_t written = 0;
        int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (result == 1) {
            // Partial writes are enabled, so success may cover only part of the data: of 20000
            // bytes, a first write of 16384 leaves 3616. After a wait, data is unchanged, as
            // OpenSSL expects of a repeated write.
            data = data.subspan(written);
            continue;
        }
        int code = SSL_get_error(ssl_, result);
        if (code == SSL_ERROR_WANT_READ)
            wait(Want::read, deadline);
        else if (code == SSL_ERROR_WANT_WRITE)
            wait(Want::write, deadline);
        else
            failWith(result);
    }
}

bool TlsStream::waitReadable(double deadline) {
    // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not see
    // them and could wait for nothing.
    if (SSL_pending(ssl_) > 0)
        return true;
    for (;;) {
        double left = deadline - monotonicNow();
        // Unlike in wait, running out of time is an ordinary result here, and false stands for
        // both a timeout and a wake-up.
        if (left <= 0)
            return false;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A negative wake_ means there is no wake descriptor, and only the socket is watched.
        int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, int(std::ceil(left * 1000)));
        if (ready < 0 && errno != EINTR)
            fail(WebPhoneError::closed);
        if (ready <= 0)
            continue;
        // The socket is checked first, so it wins when both are ready. The wake descriptor is not
        // read here and stays readable.
        if (fds[0].revents)
            return true;
        return false; // woken
    }
}

} // namespace tavlo
