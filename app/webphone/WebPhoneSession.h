#pragma once

#include "TavloCore/Bytes.h"
#include "app/webphone/PageLink.h"
#include "app/webphone/WebPhoneGateway.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tavlo {

class TlsStream;
class WebPhoneStream;

// One page's WebSocket, after the upgrade: a fresh challenge, the page's one proof (nothing longer
// than a short text is read before it), then its frames
// into the stream and the stream's messages out to the page, with the sending figures twice a second.
// Runs on its connection's thread; post() queues from any thread and wakes it.
class WebPhoneSession : public PageLink, public std::enable_shared_from_this<WebPhoneSession> {
public:
    static constexpr size_t maxText = 2048;
    static constexpr size_t trailerSize =
        12; // after each access unit: pts (8), flags (1), quarter turns (1), 0 (2)
    static constexpr double helloTimeout = 10;
    static constexpr double idleTimeout = 20;
    static constexpr double messageTimeout = 5;
    static constexpr double statsPeriod = 0.5;

    // `userAgent`: the browser's User-Agent header, which names the phone in the window.
    WebPhoneSession(WebPhoneGateway& gateway, TlsStream& tls, int wake,
                    WebPhoneGateway::Connection& connection, std::string userAgent = {});
    ~WebPhoneSession() override;

    // Until the page leaves or misbehaves: throws Error<WebPhoneError>.
    void run();
    // Sends {"t":"refused","why":why} and a close frame.
    void refuse(const std::string& why);

    void post(std::string message) override;

private:
    struct Message {
        uint8_t opcode = 0;
        Bytes payload;
        double began = 0; // when its first bytes were read
    };
    Message read(double deadline);
    void sendText(const std::string& text);
    void flush();
    void authenticate();
    void handleText(const std::string& text);
    void handleFrame(Bytes payload, double began);
    void sendStats();

    WebPhoneGateway& gateway_;
    TlsStream& tls_;
    const int wake_;
    WebPhoneGateway::Connection& connection_;
    const std::string peer_;
    const std::string userAgent_;
    Bytes challenge_;                        // session thread
    std::shared_ptr<WebPhoneStream> stream_; // session thread

    std::mutex lock_;
    std::deque<std::string> outgoing_; // guarded by lock_
};

} // namespace tavlo
