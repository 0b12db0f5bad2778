/*
 * Takes an accepted socket through the first TLS record, the handshake and one HTTP request, then
 * answers it or passes the connection to a WebPhoneSession. The steps run as a chain of
 * asynchronous handlers, each holding a shared pointer to the connection, so the object lives as
 * long as an operation is pending. The socket sits in `tcp_` until handshake() moves it into
 * `tls_`. `ended_` marks that the connection is finished or handed over, after which end() does
 * nothing. The shared Place tells the gateway how far the connection has come and lets it close
 * the connection from outside.
 */
#include "app/webphone/WebPhoneConnection.h"

#include "TavloCore/net/IPv4.h"
#include "app/webphone/WebPage.h"
#include "app/webphone/WebPhoneSession.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tavlo {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Fractions of a millisecond are cut off: 3 becomes 3000, 0.0015 becomes 1.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(int64_t(seconds * 1000));
}

// Whether a comma-separated header holds `token`, ignoring case.
bool headerHas(std::string_view value, std::string_view token) {
    // "keep-alive, Upgrade" is first tested as "keep-alive"; then 11 characters go, and " Upgrade"
    // is trimmed and matches "upgrade". Without a comma, substr(0, npos) takes the whole rest.
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view part = value.substr(0, comma);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (beast::iequals(part, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

// The order of the tests matters: end_of_stream and header_limit belong to the HTTP category too,
// and would come out as badRequest if the category were tested before them. Check for an error
// before calling, since a success code would fall through to badMessage.
WebPhoneError webPhoneErrorOf(const boost::system::error_code& error) {
    if (error == beast::error::timeout)
        return WebPhoneError::timedOut;
    if (error == http::error::end_of_stream || error == boost::asio::error::eof ||
        error == boost::asio::error::connection_reset || error == boost::asio::error::operation_aborted ||
        error == boost::asio::error::broken_pipe || error == boost::asio::ssl::error::stream_truncated ||
        error == boost::beast::websocket::error::closed)
        return WebPhoneError::closed;
    if (error == http::error::header_limit || error == http::error::buffer_overflow ||
        error == boost::beast::websocket::error::message_too_big)
        return WebPhoneError::messageTooLarge;
    if (error.category() == boost::asio::error::get_ssl_category())
        return WebPhoneError::tlsFailed;
    if (error.category() == http::make_error_code(http::error::bad_method).category())
        return WebPhoneError::badRequest;
    return WebPhoneError::badMessage;
}

WebPhoneConnection::WebPhoneConnection(WebPhoneGateway& gateway, boost::asio::ssl::context& tls,
                                       boost::asio::ip::tcp::socket socket,
                                       std::shared_ptr<WebPhoneGateway::Place> place)
    : gateway_(gateway), context_(tls), tcp_(std::in_place, std::move(socket)),
      firstBytes_(tcp_->get_executor()), place_(std::move(place)) {}

void WebPhoneConnection::start() {
    // The Place gets only a weak pointer: the connection owns the Place, so a shared one would
    // form a cycle and neither would be freed. shared_from_this() needs the object to be held by a
    // shared_ptr already, so this cannot move into the constructor.
    std::weak_ptr<WebPhoneConnection> weak = shared_from_this();
    place_->close = [weak] {
        if (auto self = weak.lock())
            self->end(WebPhoneError::closed);
    };
    firstBytes_.expires_after(milliseconds(handshakeTimeout));
    // The handler may already be queued when handshake() cancels the timer; the test of `tls_`
    // keeps it from ending a connection that has its own deadline by then.
    firstBytes_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error && !self->tls_)
            self->end(WebPhoneError::timedOut);
    });
    awaitFirstRecord(recordHeader);
}

// The kernel keeps the first record until it is whole (the socket only reads as ready once `bytes`
// are queued, or at its end), so a peer that stops partway costs us no TLS buffers.
void WebPhoneConnection::awaitFirstRecord(size_t bytes) {
    boost::system::error_code error;
    tcp_->socket().set_option(boost::asio::socket_base::receive_low_watermark(int(bytes)), error);
    if (error)
        return end(webPhoneErrorOf(error));
    tcp_->socket().async_wait(boost::asio::socket_base::wait_read,
                              [self = shared_from_this()](boost::system::error_code error) {
                                  if (self->ended_)
                                      return;
                                  if (error)
                                      return self->end(webPhoneErrorOf(error));
                                  self->onFirstBytes();
                              });
}

void WebPhoneConnection::onFirstBytes() {
    const int socket = tcp_->socket().native_handle();
    uint8_t header[recordHeader];
    // Peeking leaves the bytes in the socket, because OpenSSL must read the same record from its
    // start.
    const ssize_t got = ::recv(socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return end(WebPhoneError::closed);
    // Anything but a handshake record is OpenSSL's to refuse.
    if (got > 0 && header[0] != 0x16)
        return handshake();
    // Bytes 3 and 4 hold the payload length, high byte first: 0x02 0x00 is 512, so 517 bytes are
    // awaited in all. With fewer than five bytes peeked, the wait is again for the header alone.
    size_t record = recordHeader;
    if (got == ssize_t(recordHeader)) {
        record += (size_t(header[3]) << 8) | header[4];
        if (record > maxFirstRecord)
            return end(WebPhoneError::tlsFailed);
    }
    int queued = 0;
    if (::ioctl(socket, FIONREAD, &queued) == 0 && size_t(queued) >= record && got == ssize_t(recordHeader))
        return handshake();
    // The socket also reads as ready at the peer's end, before the record is whole.
    pollfd ended{socket, POLLRDHUP, 0};
    if (::poll(&ended, 1, 0) < 0 || (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return end(WebPhoneError::closed);
    // The count includes the header, which was only peeked at and is still queued.
    awaitFirstRecord(record);
}

void WebPhoneConnection::handshake() {
    // The handshake gets what is left of the time given to the first record, not a fresh
    // allowance: if the record took 2 of the 3 seconds, 1 remains. A negative rest is raised to
    // zero.
    const auto left = firstBytes_.expiry() - std::chrono::steady_clock::now();
    firstBytes_.cancel();
    boost::system::error_code ignored;
    // Back to one byte, or later records smaller than the first would not wake the loop.
    tcp_->socket().set_option(boost::asio::socket_base::receive_low_watermark(1), ignored);
    tls_.emplace(std::move(*tcp_), context_);
    // Exactly one of `tcp_` and `tls_` holds the socket, and end() relies on that to find it.
    tcp_.reset();
    beast::get_lowest_layer(*tls_).expires_after(std::max<std::chrono::steady_clock::duration>(left, {}));
    tls_->async_handshake(
        boost::asio::ssl::stream_base::server,
        [self = shared_from_this()](boost::system::error_code error) { self->onHandshake(error); });
}

void WebPhoneConnection::onHandshake(boost::system::error_code error) {
    if (error)
        return end(webPhoneErrorOf(error) == WebPhoneError::closed ? WebPhoneError::closed
                                                                   : WebPhoneError::tlsFailed);
    // The head is limited twice, by the parser and by the fixed size of `buffer_`; both errors map
    // to messageTooLarge and so to a 431 answer. The body limit of zero refuses requests that
    // bring a body.
    parser_.emplace();
    parser_->header_limit(maxHead);
    parser_->body_limit(0);
    beast::get_lowest_layer(*tls_).expires_after(milliseconds(requestTimeout));
    http::async_read(
        *tls_, buffer_, *parser_,
        [self = shared_from_this()](boost::system::error_code error, size_t) { self->onRequest(error); });
}

void WebPhoneConnection::onRequest(boost::system::error_code error) {
    if (ended_)
        return;
    // From here the gateway no longer picks this connection to make room for another, unless the
    // upgrade below sets the stage to unproven.
    place_->stage = WebPhoneGateway::Place::Stage::sending;
    if (error) {
        const WebPhoneError why = webPhoneErrorOf(error);
        if (why == WebPhoneError::messageTooLarge)
            return answer(431, "Request Header Fields Too Large");
        if (why == WebPhoneError::badRequest)
            return answer(400, "Bad Request");
        return end(why);
    }
    const auto& request = parser_->get();
    if (request.version() != 11 && request.version() != 10)
        return answer(400, "Bad Request");
    if (request.method() != http::verb::get)
        return answer(405, "Method Not Allowed");
    std::string_view target(request.target().data(), request.target().size());
    // The query is cut off: "/ws?x=1" is looked up as "/ws". Without a question mark the whole
    // target remains.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/ws") {
        // Only the page itself may open the socket: a page of another site cannot.
        auto field = [&](http::field name) {
            auto value = request[name];
            return std::string_view(value.data(), value.size());
        };
        const std::string_view key = field(http::field::sec_websocket_key);
        // Bytes left in the buffer would be lost, since the session receives only the stream and
        // the parsed request. The key is 16 bytes in Base64, thus 24 characters. A missing header
        // reads as empty, so a request without Origin fails the comparison.
        if (buffer_.size() != 0 || !headerHas(field(http::field::upgrade), "websocket") ||
            !headerHas(field(http::field::connection), "upgrade") ||
            field(http::field::sec_websocket_version) != "13" || key.size() != 24 ||
            field(http::field::origin) != "https://" + std::string(field(http::field::host)))
            return answer(400, "Bad Request");
        place_->stage = WebPhoneGateway::Place::Stage::unproven;
        // The stream is moved away next, so end() must not touch it from a late timer or handler.
        ended_ = true;
        // The user agent is copied into a string while the parser still owns the text it is read
        // from.
        auto session = std::make_shared<WebPhoneSession>(gateway_, std::move(*tls_), place_,
                                                         std::string(field(http::field::user_agent)));
        session->start(parser_->release());
        return;
    }
    if (const WebPage::File* file = WebPage::find(path))
        return answer(200, "OK", file->body, file->contentType);
    answer(404, "Not Found");
}

void WebPhoneConnection::answer(unsigned status, const char* reason, ByteView body, std::string_view type) {
    // The response body is only a span, so the text must live until the write is done; the handler
    // below holds both `plain` and `response` for that.
    auto plain = std::make_shared<std::string>(std::string(reason) + "\n");
    if (body.empty() && status != 200) {
        body = ByteView(reinterpret_cast<const uint8_t*>(plain->data()), plain->size());
        type = "text/plain; charset=utf-8";
    }
    auto response = std::make_shared<http::response<http::span_body<const char>>>();
    response->result(status);
    response->reason(reason);
    response->version(11);
    // Security headers of every answer: the page runs only its own files and may be framed by nobody.
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    response->set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; object-src 'none'; base-uri "
                  "'none'; frame-ancestors 'none'");
    if (!type.empty())
        response->set(http::field::content_type, type);
    response->body() = {reinterpret_cast<const char*>(body.data()), body.size()};
    // One answer per connection: the handler ends it once the write finishes. prepare_payload()
    // then sets the length from the body.
    response->keep_alive(false);
    response->prepare_payload();
    beast::get_lowest_layer(*tls_).expires_after(std::chrono::seconds(10));
    http::async_write(
        *tls_, *response,
        [self = shared_from_this(), response, plain, status](boost::system::error_code, size_t) {
            // Pages served and paths not found end as `closed`, which end() does not log; the
            // other refusals are noted as badRequest.
            self->end(status == 200 || status == 404 ? WebPhoneError::closed : WebPhoneError::badRequest);
        });
}

void WebPhoneConnection::end(WebPhoneError error) {
    if (ended_)
        return;
    // Set before anything else, because closing the socket completes pending operations with an
    // error and their handlers may call end() again.
    ended_ = true;
    place_->close = nullptr;
    firstBytes_.cancel();
    beast::tcp_stream& tcp = tls_ ? beast::get_lowest_layer(*tls_) : *tcp_;
    boost::system::error_code ignored;
    tcp.socket().shutdown(boost::asio::socket_base::shutdown_both, ignored);
    tcp.close();
    // An ordinary close is not worth a log line, and neither is a connection the gateway itself
    // evicted.
    if (error != WebPhoneError::closed && !place_->evicted)
        gateway_.note(place_->address, WebPhoneGateway::Noise::failed,
                      std::string("connection ended: ") + describe(error));
}

} // namespace tavlo
