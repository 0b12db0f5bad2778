#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <span>

struct ssl_st;
struct ssl_ctx_st;

namespace tavlo {

// One browser's TLS connection over a non-blocking socket, the server's end. Every wait is a poll with
// a deadline on the monotonic clock; a second descriptor (`wake`) can end a wait early so that the
// connection's one thread can also write what other threads queued for it. Only that thread may call
// these operations. Failures throw Error<WebPhoneError>: tlsFailed, closed or timedOut.
class TlsStream {
public:
    // Uses the descriptor; the caller closes it after this object is gone, so that another thread may
    // shut it down meanwhile without ever reaching a reused number.
    TlsStream(ssl_ctx_st* context, int fd, int wake = -1);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    void handshake(double deadline);

    // At least one byte, at most into.size().
    size_t readSome(std::span<uint8_t> into, double deadline);
    void readExact(std::span<uint8_t> into, double deadline);
    void writeAll(ByteView data, double deadline);

    // Waits until bytes can be read or `wake` is readable; true when bytes can be read.
    bool waitReadable(double deadline);

    // Closes the TLS session politely when it can do so at once, then shuts the socket down.
    void close();

private:
    enum class Want { read, write };
    void wait(Want want, double deadline);
    [[noreturn]] void failWith(int result);

    ssl_st* ssl_;
    int fd_;
    int wake_;
};

} // namespace tavlo
