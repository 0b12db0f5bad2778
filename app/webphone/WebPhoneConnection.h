#pragma once

#include "app/webphone/WebPhoneError.h"
#include "app/webphone/WebPhoneGateway.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <optional>

namespace tavlo {

// One browser's connection until it is a page's WebSocket: the TLS handshake and the request head,
// each within its time and the head within a small size, then one page file, a refusal, or the
// upgrade that hands the connection to a WebPhoneSession. Runs on the gateway's loop.
class WebPhoneConnection : public std::enable_shared_from_this<WebPhoneConnection> {
public:
    using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    static constexpr double handshakeTimeout = 3;
    static constexpr double requestTimeout = 3;
    static constexpr size_t maxHead = 2048;
    // A TLS record's header, and the largest first record (TLS's own limit) waited for in the kernel.
    static constexpr size_t recordHeader = 5;
    static constexpr size_t maxFirstRecord = recordHeader + 16384;

    WebPhoneConnection(WebPhoneGateway& gateway, boost::asio::ssl::context& tls,
                       boost::asio::ip::tcp::socket socket, std::shared_ptr<WebPhoneGateway::Place> place);

    void start();

private:
    void awaitFirstRecord(size_t bytes);
    void onFirstBytes();
    void handshake();
    void onHandshake(boost::system::error_code error);
    void onRequest(boost::system::error_code error);
    void answer(unsigned status, const char* reason, ByteView body = {}, std::string_view type = {});
    void end(WebPhoneError error);

    WebPhoneGateway& gateway_;
    boost::asio::ssl::context& context_;
    // Until the browser's whole first TLS record has arrived the connection is a bare socket: TLS's
    // buffers (tens of kilobytes) are only made for a peer that has said its ClientHello.
    std::optional<boost::beast::tcp_stream> tcp_;
    boost::asio::steady_timer firstBytes_;
    std::optional<Tls> tls_;
    std::shared_ptr<WebPhoneGateway::Place> place_;
    boost::beast::flat_buffer buffer_{maxHead};
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    bool ended_ = false;
};

// The description of what ended a connection, from Beast's, Asio's or OpenSSL's error.
WebPhoneError webPhoneErrorOf(const boost::system::error_code& error);

} // namespace tavlo
