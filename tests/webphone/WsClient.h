#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace tavlo::test {

// A small WebSocket client of the tests' own, over TLS (the gateway) or plain TCP (a browser's
// debugging port). Blocking, with a time-out on every read; it can also send what no browser would.
class WsClient {
public:
    struct Message {
        uint8_t opcode = 0;
        std::string text; // the payload, for text and binary alike
    };

    // Connects to 127.0.0.1:port (or `ip`) from `from` (any address when 0), TLS when `tls`. Throws
    // std::runtime_error on failure.
    WsClient(uint16_t port, bool tls, uint32_t ip = 0x7F000001, uint32_t from = 0);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // The raw bytes, for requests and frames of the test's own making.
    void write(const std::string& bytes);
    void write(ByteView bytes);
    // Up to `count` bytes as they come (empty at the end or after the time-out).
    std::string readSome(size_t count, double timeout);
    // The answer up to its empty line.
    std::string readHead(double timeout);

    // Sends the upgrade request for `path` with this Origin; the status code of the answer.
    int upgrade(const std::string& path, const std::string& host, const std::string& origin,
                const std::string& userAgent = {});

    // Frames, masked as a browser's must be (unless `masked` is false).
    void send(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true);
    void sendText(const std::string& text) { send(0x1, text); }
    void sendBinary(ByteView data) { send(0x2, std::string(data.begin(), data.end())); }

    // The next text or binary message, skipping nothing; nothing when the connection ended or timed out.
    std::optional<Message> receive(double timeout);
    // Whether the server ends the connection (close frame or end of stream) within `timeout`.
    bool closedWithin(double timeout);

private:
    bool readExact(uint8_t* into, size_t count, double timeout);

    int fd_ = -1;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::string buffered_;
};

// A JSON message's field, as the gateway writes them: a string's contents or a number's digits.
std::string jsonField(const std::string& json, const std::string& name);

} // namespace tavlo::test
