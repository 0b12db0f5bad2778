/*
 * Speaks just enough WebSocket for the tests to play a browser: it connects, optionally adds TLS,
 * sends the upgrade request and then exchanges frames. Everything sent goes through write and
 * everything received through readSome, the two places that choose between the TLS session and the
 * bare socket. readExact builds on readSome to fill whole headers and payloads, and receive builds
 * on readExact. upgrade has to come before send and receive, as frames only mean something after
 * the server's answer.
 */
#include "WsClient.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/IPv4.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tavlo::test {

WsClient::WsClient(uint16_t port, bool tls, uint32_t ip, uint32_t from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 leaves the source port to the system; with `from` 0 the bind below is skipped
    // altogether.
    sockaddr_in source = socketAddress(from, 0);
    sockaddr_in address = socketAddress(ip, port);
    if (fd_ < 0 || (from && ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // A server that never answers fails the handshake instead of hanging the test.
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!tls)
        return;
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1)
        throw std::runtime_error("TLS handshake failed");
}

// Goes from the inside out: the session before its context, and the socket last, since SSL_set_fd
// leaves the descriptor for the caller to close.
WsClient::~WsClient() {
    if (ssl_)
        SSL_free(ssl_);
    if (context_)
        SSL_CTX_free(context_);
    if (fd_ >= 0)
        ::close(fd_);
}

void WsClient::write(ByteView bytes) {
    size_t done = 0;
    // One call may take only part of the bytes, so the rest is offered again until all are gone.
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a
        // SIGPIPE that would end the test program.
        int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, int(bytes.size() - done))
                     : int(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += size_t(n);
    }
}

void WsClient::write(const std::string& bytes) {
    write(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string WsClient::readSome(size_t count, double timeout) {
    if (!buffered_.empty()) {
        std::string out = buffered_.substr(0, count);
        buffered_.erase(0, out.size());
        return out;
    }
    // TLS may hold decrypted bytes from an earlier record. poll sees only the socket, so it would
    // wait in vain for data that is already here.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout * 1000)) <= 0)
            return {};
    }
    std::string out(count, '\0');
    int n = ssl_ ? SSL_read(ssl_, out.data(), int(count)) : int(::recv(fd_, out.data(), count, 0));
    if (n <= 0) {
        // OpenSSL keeps errors in a queue per thread; one left behind could be taken for the
        // failure of a later call.
        ERR_clear_error();
        return {};
    }
    out.resize(size_t(n));
    return out;
}

// Fills `into` completely or returns false. The time-out covers the whole count: each round gets
// only what is left until the deadline. Bytes already read are not put back on failure, so the
// stream can't be picked up again at a frame's start.
bool WsClient::readExact(uint8_t* into, size_t count, double timeout) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    size_t done = 0;
    while (done < count) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        std::string got = readSome(count - done, left);
        if (got.empty())
            return false;
        std::copy(got.begin(), got.end(), into + done);
        done += got.size();
    }
    return true;
}

std::string WsClient::readHead(double timeout) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // One byte at a time, so that frames sent right behind the head stay unread for receive.
        // The time-out counts anew for each byte.
        std::string got = readSome(1, timeout);
        if (got.empty())
            break;
        head += got;
    }
    return head;
}

int WsClient::upgrade(const std::string& path, const std::string& host, const std::string& origin,
                      const std::string& userAgent) {
    write("GET " + path + " HTTP/1.1\r\nHost: " + host +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n" +
          (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
          (userAgent.empty() ? "" : "User-Agent: " + userAgent + "\r\n") + "\r\n");
    std::string head = readHead(10);
    // "HTTP/1.1 101" is the shortest head with a status: nine characters, then three digits. 0
    // stands for no usable answer.
    if (head.size() < 12)
        return 0;
    return std::stoi(head.substr(9, 3));
}

void WsClient::send(uint8_t opcode, const std::string& payload, bool fin, bool masked) {
    Bytes frame;
    frame.push_back(uint8_t((fin ? 0x80 : 0) | opcode));
    uint8_t maskBit = masked ? 0x80 : 0;
    // Lengths up to 125 fit the second byte; 126 and 127 there announce a 16-bit or 64-bit length
    // instead. A masked payload of 300 bytes gives FE 01 2C.
    if (payload.size() < 126) {
        frame.push_back(uint8_t(maskBit | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(maskBit | 126);
        BigEndian::append16(frame, uint16_t(payload.size()));
    } else {
        frame.push_back(maskBit | 127);
        BigEndian::append64(frame, payload.size());
    }
    // Without masking the mask is four zeros, so the XOR below leaves the payload as it is.
    Bytes mask = masked ? randomBytes(4) : Bytes(4, 0);
    if (masked)
        append(frame, mask);
    // Only the payload is masked, so the index into the mask counts from here and not from the
    // frame's first byte.
    size_t start = frame.size();
    frame.insert(frame.end(), payload.begin(), payload.end());
    for (size_t i = start; i < frame.size(); ++i)
        frame[i] ^= mask[(i - start) & 3];
    write(frame);
}

// Returns nothing for a close frame, the stream's end and a time-out alike; closedWithin tells
// them apart by the clock. The time-out applies to each read, not to the message as a whole.
std::optional<WsClient::Message> WsClient::receive(double timeout) {
    for (;;) {
        uint8_t head[2];
        if (!readExact(head, 2, timeout))
            return std::nullopt;
        // Drops the mask bit; a server's frames are unmasked, so no mask is read after the length.
        uint64_t length = head[1] & 0x7F;
        if (length >= 126) {
            uint8_t extended[8];
            size_t size = length == 126 ? 2 : 8;
            if (!readExact(extended, size, timeout))
                return std::nullopt;
            length = size == 2 ? BigEndian::read16(extended) : BigEndian::read64(extended);
        }
        std::string payload(size_t(length), '\0');
        if (!readExact(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), timeout))
            return std::nullopt;
        uint8_t opcode = head[0] & 0x0F;
        if (opcode == 0x8)
            return std::nullopt;
        // Pings and pongs are passed over without an answer.
        if (opcode == 0x9 || opcode == 0xA)
            continue;
        return Message{opcode, payload};
    }
}

bool WsClient::closedWithin(double timeout) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // Messages arriving meanwhile are read and dropped. Nothing received before the deadline
        // means that the connection ended; after it, that time ran out.
        if (!receive(left))
            return std::chrono::steady_clock::now() < deadline;
    }
    return false;
}

// A plain text search, not a parser: it takes the first `"name":` at any depth, with no space
// before the colon. In {"w":12,"h":7} the field "w" gives 12. A missing field gives an empty
// string, like an empty value.
std::string jsonField(const std::string& json, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    if (at < json.size() && json[at] == '"') {
        std::string out;
        for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
            // Takes the character after a backslash as it stands, so an escaped quote doesn't end
            // the string.
            if (json[i] == '\\' && i + 1 < json.size())
                ++i;
            out += json[i];
        }
        return out;
    }
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

} // namespace tavlo::test
