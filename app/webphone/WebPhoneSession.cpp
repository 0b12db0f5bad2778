/*
 * Carries one connection from the WebSocket handshake to its end as a chain of asynchronous
 * handlers, which hold a shared_ptr to the session and so keep it alive. Control runs from start()
 * through opened(), which sends the challenge, to one hello that authenticate() parses and
 * decide() settles once turn_ fires; from then on handle() splits messages into frames and text
 * for stream_. Outgoing text passes through outgoing_, one write at a time, while tick() enforces
 * deadline_ and sends the figures. Protocol failures and socket errors finish in end(), which acts
 * once.
 */
#include "app/webphone/WebPhoneSession.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Error.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/protocol/WireRecord.h"
#include "app/webphone/BrowserName.h"
#include "app/webphone/WebPhoneConnection.h"
#include "app/webphone/WebPhoneProof.h"
#include "app/webphone/WebPhoneStream.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tavlo {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The largest frame payload a record holds.
constexpr uint64_t maxAccessUnit = WireRecord::maxRecord - WireRecord::headerSize;

// The fraction of a millisecond is cut off: 0.0125 seconds becomes 12 ms. A remainder under 1 ms
// becomes zero, so tick() then runs again at once until the deadline is reached.
std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(int64_t(seconds * 1000));
}

// Splits at single spaces: "hello pair N P 720p60 My Phone" with a count of 6 gives "My Phone" as
// the sixth element. Two spaces in a row give an empty word, and "stop " gives just "stop".
// Callers must check the size, since fewer words may come back.
std::vector<std::string> words(const std::string& text, size_t count) {
    // The first count-1 words, then the rest of the line as the last one.
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() + 1 < count && pos < text.size()) {
        size_t end = text.find(' ', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    if (pos < text.size())
        out.push_back(text.substr(pos));
    return out;
}

std::optional<Bytes> hexOf(const std::string& text, size_t size) {
    if (text.size() != size * 2)
        return std::nullopt;
    auto bytes = Hex::decode(text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

std::optional<Quality> qualityOf(const std::string& text, int& fps) {
    if (text == "1080p30") {
        fps = 30;
        return Quality(Quality::automatic);
    }
    if (text == "720p30" || text == "720p60") {
        fps = text == "720p60" ? 60 : 30;
        return Quality(Quality::hd720);
    }
    return std::nullopt;
}

std::optional<int> number(const std::string& text, int low, int high) {
    // At most six digits keep std::stoi within an int, so it cannot throw; a sign or a space is
    // refused before it is reached.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// peer_ reads the member place_, because the parameter has been moved from by then; this relies on
// place_ being declared before peer_. Both timers take the socket's executor, so ws_ must be
// declared before them too.
WebPhoneSession::WebPhoneSession(WebPhoneGateway& gateway, Tls tls,
                                 std::shared_ptr<WebPhoneGateway::Place> place, std::string userAgent)
    : gateway_(gateway), ws_(std::move(tls)), place_(std::move(place)), peer_(ipv4Text(place_->address)),
      userAgent_(std::move(userAgent)), ticks_(ws_.get_executor()), turn_(ws_.get_executor()) {}

WebPhoneSession::~WebPhoneSession() {
    if (stream_)
        stream_->detach(this);
    // The place's stage decides this, not stream_, which end() has usually released already. Being
    // in the destructor, the call waits until the last handler holding the session is gone.
    if (place_->stage == WebPhoneGateway::Place::Stage::proven)
        gateway_.endBrowser();
}

void WebPhoneSession::start(beast::http::request<beast::http::empty_body> request) {
    // The session owns the place, so a shared_ptr stored in the place's own callback would form a
    // cycle and neither would be freed.
    std::weak_ptr<WebPhoneSession> weak = shared_from_this();
    place_->close = [weak] {
        if (auto self = weak.lock())
            self->end(WebPhoneError::closed);
    };
    // The WebSocket layer brings its own timeouts, so the TCP stream's timer is switched off to
    // keep the two from interfering. Idle time is not left to Beast either: tick() watches
    // deadline_ for that.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(3);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(maxText);
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](boost::system::error_code error) {
        if (error)
            return self->end(webPhoneErrorOf(error));
        self->opened();
    });
}

void WebPhoneSession::opened() {
    // A full gateway refuses the page before a challenge is made or a read started. This is not
    // the last such check: verify() can still answer busy after the hello.
    if (gateway_.browsersFull())
        return refuse("busy", WebPhoneError::tooManyBrowsers);
    challenge_ = randomBytes(WebPhoneProof::challengeSize);
    queue(R"({"t":"challenge","c":")" + Hex::encode(challenge_) + R"("})");
    // These ten seconds cover both the hello and the wait for the proof's turn, because deadline_
    // is not moved again until decide() has a verdict.
    deadline_ = monotonicNow() + helloTimeout;
    tick();
    read();
}

void WebPhoneSession::post(std::string message) {
    // The queue needs no lock because the message is handed to the socket's executor and outgoing_
    // is changed there. The weak pointer keeps a waiting message from prolonging the session's
    // life.
    boost::asio::post(ws_.get_executor(), [weak = weak_from_this(), message = std::move(message)]() mutable {
        auto self = weak.lock();
        if (!self || self->ended_)
            return;
        // A page that stopped reading must not grow the queue without end; the newest wishes count.
        if (self->outgoing_.size() >= maxQueued)
            self->outgoing_.erase(self->outgoing_.begin() + (self->writing_ ? 1 : 0));
        self->queue(std::move(message));
    });
}

void WebPhoneSession::queue(std::string text) {
    // Refusing text once closing_ is set makes the refusal the last message the page gets.
    if (ended_ || closing_)
        return;
    outgoing_.push_back(std::move(text));
    if (!writing_)
        writeNext();
}

// Keeps a single write in flight, as Beast allows no two at once: a finished write starts the
// next, and writing_ tells queue() whether that chain is running. With the queue empty and
// closing_ set, the close handshake takes the place of a write, and writing_ stays true so that it
// is not started twice.
void WebPhoneSession::writeNext() {
    if (outgoing_.empty()) {
        if (closing_) {
            ws_.async_close(
                websocket::close_code::normal,
                [self = shared_from_this()](boost::system::error_code) { self->end(self->closeWith_); });
            writing_ = true;
        }
        return;
    }
    writing_ = true;
    ws_.text(true);
    // async_write reads straight from the front string, so it is popped in the handler and not
    // before.
    ws_.async_write(boost::asio::buffer(outgoing_.front()),
                    [self = shared_from_this()](boost::system::error_code error, size_t) {
                        self->writing_ = false;
                        if (self->ended_)
                            return;
                        if (error)
                            return self->end(webPhoneErrorOf(error));
                        self->outgoing_.pop_front();
                        self->writeNext();
                    });
}

void WebPhoneSession::refuse(const std::string& why, WebPhoneError error) {
    // The answer must be queued before closing_ is set, or queue() would drop it. closeWith_ holds
    // the error until the close handshake is over.
    queue(R"({"t":"refused","why":)" + jsonString(why) + "}");
    closing_ = true;
    closeWith_ = error;
    if (!writing_)
        writeNext();
    // Whatever the page does meanwhile, it has a second to take the answer.
    deadline_ = monotonicNow() + 1;
    // Without a hello the refusal comes from opened(), and no timer runs yet. After one, the
    // running tick() wakes within half a second and picks up the shorter deadline by itself.
    if (!asked_)
        tick();
}

void WebPhoneSession::tick() {
    const double now = monotonicNow();
    if (now >= deadline_)
        return end(WebPhoneError::timedOut);
    if (stream_ && !closing_ && now >= nextStats_) {
        sendStats();
        nextStats_ = now + statsPeriod;
    }
    // Sleeps for the shorter of the time left and half a second: with 10 s left it wakes after 500
    // ms, with 0.2 s left after 200 ms. expires_after() cancels a wait still pending, whose
    // handler then stops on its error, so calling tick() again does not leave two chains running.
    ticks_.expires_after(milliseconds(std::min(deadline_ - now, statsPeriod)));
    ticks_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error && !self->ended_)
            self->tick();
    });
}

// Reads in pieces rather than whole messages, so that onRead() can note when the first bytes came.
void WebPhoneSession::read() {
    ws_.async_read_some(
        buffer_, maxAccessUnit + trailerSize,
        [self = shared_from_this()](boost::system::error_code error, size_t) { self->onRead(error); });
}

void WebPhoneSession::onRead(boost::system::error_code error) {
    if (ended_)
        return;
    if (error)
        return end(webPhoneErrorOf(error));
    // A negative began_ means no message is under way, so a frame that arrives in five pieces
    // keeps the time of the first. The pieces gather in buffer_ until the message is done.
    if (began_ < 0)
        began_ = monotonicNow();
    if (!ws_.is_message_done())
        return read();
    Bytes payload(buffer_.size());
    boost::asio::buffer_copy(boost::asio::buffer(payload), buffer_.data());
    buffer_.consume(buffer_.size());
    const double began = began_;
    began_ = -1;
    // What handle() and the methods under it report through fail() is caught here and ends the
    // session, with no further read started.
    try {
        handle(ws_.got_binary(), std::move(payload), began);
    } catch (const Error<WebPhoneError>& failure) {
        return end(failure.value);
    }
}

void WebPhoneSession::handle(bool binary, Bytes payload, double began) {
    if (closing_)
        return read();
    if (!stream_) {
        if (asked_ || binary)
            fail(WebPhoneError::badMessage);
        // No read() follows on this path. decide() starts the next one after accepting the proof,
        // so a page has a single try per connection.
        asked_ = true;
        return authenticate(std::string(payload.begin(), payload.end()));
    }
    deadline_ = monotonicNow() + idleTimeout;
    if (binary) {
        handleFrame(std::move(payload), began);
    } else {
        // The read limit has been raised to frame size by now, so the limit for text has to be
        // checked here.
        if (payload.size() > maxText)
            fail(WebPhoneError::messageTooLarge);
        handleText(std::string(payload.begin(), payload.end()));
    }
    read();
}

void WebPhoneSession::authenticate(const std::string& text) {
    // hello KIND NONCE PROOF QUALITY NAME
    auto parts = words(text, 6);
    int fps = 30;
    // The name is optional, so five words are enough.
    if (parts.size() < 5 || parts[0] != "hello" || (parts[1] != "pair" && parts[1] != "token"))
        fail(WebPhoneError::badMessage);
    auto nonce = hexOf(parts[2], WebPhoneProof::nonceSize);
    auto proof = hexOf(parts[3], WebPhoneProof::proofSize);
    auto quality = qualityOf(parts[4], fps);
    if (!nonce || !proof || !quality)
        fail(WebPhoneError::badMessage);
    // The browser and device its User-Agent names, before the page's own generic word for it.
    std::string name = clipName(
        BrowserName::of(userAgent_).value_or(parts.size() > 5 ? parts[5] : std::string("Phone's browser")));
    const int kind =
        parts[1] == "pair" ? int(WebPhoneGateway::ProofKind::pair) : int(WebPhoneGateway::ProofKind::token);
    // The proof waits for its address's turn; meanwhile nothing more is read from the page.
    const double wait = gateway_.proofTurn(place_->address);
    turn_.expires_after(milliseconds(wait));
    turn_.async_wait([self = shared_from_this(), kind, nonce = *nonce, proof = *proof, quality = *quality,
                      name = std::move(name)](boost::system::error_code error) mutable {
        if (error || self->ended_)
            return;
        // This runs from the timer, outside the try block in onRead(), so errors thrown by
        // decide() need a catch of their own.
        try {
            self->decide(kind, std::move(nonce), std::move(proof), quality, std::move(name));
        } catch (const Error<WebPhoneError>& failure) {
            self->end(failure.value);
        }
    });
}

void WebPhoneSession::decide(int kind, Bytes nonce, Bytes proof, Quality quality, std::string name) {
    const bool pairing = kind == int(WebPhoneGateway::ProofKind::pair);
    auto verdict =
        gateway_.verify(WebPhoneGateway::ProofKind(kind), challenge_, nonce, proof, quality, name, *place_);
    switch (verdict.kind) {
    case WebPhoneGateway::Verdict::accepted:
        break;
    case WebPhoneGateway::Verdict::busy:
        return refuse("busy", WebPhoneError::tooManyBrowsers);
    case WebPhoneGateway::Verdict::expired:
        return refuse("expired", WebPhoneError::expiredSecret);
    case WebPhoneGateway::Verdict::notYet:
        return refuse("starting", WebPhoneError::notReady);
    case WebPhoneGateway::Verdict::wrong:
        return refuse(pairing ? "secret" : "token", WebPhoneError::wrongProof);
    }
    stream_ = verdict.stream;
    std::string welcome = R"({"t":"welcome","proof":")" +
                          Hex::encode(WebPhoneProof::computerProof(verdict.key, challenge_, nonce)) + "\"";
    // Pairing also hands over the token, sealed with fresh random bytes; a page that proved itself
    // with a token gets just the proof and the bitrate.
    if (pairing) {
        auto sealed =
            WebPhoneProof::sealToken(verdict.key, challenge_, nonce, verdict.token, randomBytes(12));
        welcome += R"(,"iv":")" + Hex::encode(sealed.iv) + R"(","box":")" + Hex::encode(sealed.box) + "\"";
    }
    welcome += R"(,"bitrate":)" + std::to_string(stream_->bitrate()) + "}";
    // The welcome is queued before attach(), because from then on the stream may post to this page
    // and its messages must come after.
    queue(welcome);
    std::fprintf(stderr, "webphone: %s: %s\n", peer_.c_str(), pairing ? "paired" : "reconnected");
    // Raised before the next read, or the first frame longer than 2048 bytes would fail.
    ws_.read_message_max(maxAccessUnit + trailerSize);
    stream_->attach(shared_from_this());
    deadline_ = monotonicNow() + idleTimeout;
    // Zero makes the tick() below send figures at once instead of half a second later.
    nextStats_ = 0;
    ticks_.cancel();
    tick();
    read();
}

void WebPhoneSession::handleText(const std::string& text) {
    // Extra words stay in the fourth element: "start 1280 720 30 x" yields "30 x", which number()
    // refuses.
    auto parts = words(text, 4);
    if (parts.empty())
        fail(WebPhoneError::badMessage);
    if (parts[0] == "hello")
        fail(WebPhoneError::replayedChallenge);
    if (parts[0] == "start" && parts.size() == 4) {
        // The picture sizes and rates a receiver takes.
        auto width = number(parts[1], 1280, 1920), height = number(parts[2], 720, 1080),
             fps = number(parts[3], 1, 60);
        // The ranges alone would let 1280 by 1080 through, so width and height are also compared
        // as a pair.
        if (!width || !height || !fps ||
            !((*width == 1280 && *height == 720) || (*width == 1920 && *height == 1080)))
            fail(WebPhoneError::badMessage);
        stream_->setFormat(*width, *height, *fps);
        return;
    }
    // Neither word changes any state here. Their effect is in handle(), which has already moved
    // the deadline, so "alive" keeps a page connected while it sends no frames.
    if ((parts[0] == "stop" || parts[0] == "alive") && parts.size() == 1)
        return;
    fail(WebPhoneError::badMessage);
}

void WebPhoneSession::handleFrame(Bytes payload, double began) {
    // Exactly 12 bytes would be a trailer with no access unit, so that is refused too.
    if (payload.size() <= trailerSize)
        fail(WebPhoneError::notAnnexB);
    // In a payload of 1012 bytes the trailer starts at offset 1000. Since it is at the end,
    // shrinking the vector removes it without moving the access unit; its fields are read out
    // first.
    const uint8_t* trailer = payload.data() + payload.size() - trailerSize;
    const int64_t pts = int64_t(BigEndian::read64(trailer));
    const uint8_t flags = trailer[8], turns = trailer[9];
    // Bit 0 of the flags marks a key frame and the other bits must be clear. Turns of 0 to 3
    // become 0 to 270 degrees.
    if ((flags & ~1u) || turns > 3 || trailer[10] || trailer[11])
        fail(WebPhoneError::badMessage);
    payload.resize(payload.size() - trailerSize);
    stream_->frame(std::move(payload), pts, flags & 1, turns * 90, began);
}

void WebPhoneSession::sendStats() {
    StreamSnapshot s = stream_->snapshot();
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  R"({"t":"stats","connected":%s,"health":%d,"mbps":%.2f,"fps":%.1f,"bitrate":%d,"advice":)",
                  s.connected ? "true" : "false", s.health, s.sendingMbps, s.deliveredFps,
                  stream_->bitrate());
    // The advice is appended outside the fixed buffer, since it is free text that needs escaping
    // and could be cut off there.
    queue(figures + jsonString(adviceText(s.advice)) + "}");
}

void WebPhoneSession::end(WebPhoneError error) {
    // Shutting the socket down makes pending operations finish with an error, and a handler may
    // then call end() again; the first error is the one reported.
    if (ended_)
        return;
    ended_ = true;
    place_->close = nullptr;
    ticks_.cancel();
    turn_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    if (stream_) {
        // A newer session may already be attached to the same stream, and detach() leaves that one
        // in place.
        stream_->detach(this);
        stream_.reset();
    }
    // The end of a proven browser is logged directly. Before that stage it goes to
    // gateway_.note(), except for a plain close, a wrong proof or an evicted place.
    const bool browser = place_->stage == WebPhoneGateway::Place::Stage::proven;
    if (error == WebPhoneError::closed && browser)
        std::fprintf(stderr, "webphone: %s: the page left\n", peer_.c_str());
    else if (browser)
        std::fprintf(stderr, "webphone: %s: connection ended: %s\n", peer_.c_str(), describe(error));
    else if (error != WebPhoneError::closed && error != WebPhoneError::wrongProof && !place_->evicted)
        gateway_.note(place_->address, WebPhoneGateway::Noise::failed,
                      std::string("connection ended: ") + describe(error));
}

} // namespace tavlo
