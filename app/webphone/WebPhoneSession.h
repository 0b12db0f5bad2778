#pragma once

#include "TavloCore/Bytes.h"
#include "app/webphone/PageLink.h"
#include "app/webphone/WebPhoneError.h"
#include "app/webphone/WebPhoneGateway.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

namespace tavlo {

class WebPhoneStream;

// One page's WebSocket, after the upgrade: a fresh challenge, the page's one proof (nothing longer
// than a short text is read before it), then its frames into the stream and the stream's messages out
// to the page, with the sending figures twice a second. Runs on the gateway's loop; post() queues
// from any thread.
class WebPhoneSession : public PageLink, public std::enable_shared_from_this<WebPhoneSession> {
public:
    using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    static constexpr size_t maxText = 2048;
    static constexpr size_t trailerSize =
        12; // after each access unit: pts (8), flags (1), quarter turns (1), 0 (2)
    static constexpr double helloTimeout = 10;
    static constexpr double idleTimeout = 20;
    static constexpr double statsPeriod = 0.5;
    static constexpr size_t maxQueued = 256;

    // `userAgent`: the browser's User-Agent header, which names the phone in the window.
    WebPhoneSession(WebPhoneGateway& gateway, Tls tls, std::shared_ptr<WebPhoneGateway::Place> place,
                    std::string userAgent = {});
    ~WebPhoneSession() override;

    // Answers the upgrade and runs until the page leaves or misbehaves.
    void start(boost::beast::http::request<boost::beast::http::empty_body> request);

    void post(std::string message) override;

private:
    void opened();
    void read();
    void onRead(boost::system::error_code error);
    void handle(bool binary, Bytes payload, double began);
    void authenticate(const std::string& text);
    void decide(int kind, Bytes nonce, Bytes proof, Quality quality, std::string name);
    void handleText(const std::string& text);
    void handleFrame(Bytes payload, double began);
    void sendStats();
    void tick();
    void queue(std::string text);
    void writeNext();
    // Sends {"t":"refused","why":why}, then closes the socket and ends with `error`.
    void refuse(const std::string& why, WebPhoneError error);
    void end(WebPhoneError error);

    WebPhoneGateway& gateway_;
    boost::beast::websocket::stream<Tls> ws_;
    std::shared_ptr<WebPhoneGateway::Place> place_;
    const std::string peer_;
    const std::string userAgent_;
    boost::asio::steady_timer ticks_;  // statistics and time-outs
    boost::asio::steady_timer turn_;   // a proof's turn
    boost::beast::flat_buffer buffer_; // the message being read
    double began_ = -1;                // when its first bytes came
    double deadline_ = 0;              // monotonic: a hello, or any message once proven
    double nextStats_ = 0;
    Bytes challenge_;
    bool asked_ = false; // the hello came
    std::shared_ptr<WebPhoneStream> stream_;
    std::deque<std::string> outgoing_;
    bool writing_ = false;
    bool closing_ = false; // after the queued messages
    WebPhoneError closeWith_ = WebPhoneError::closed;
    bool ended_ = false;
};

} // namespace tavlo
