#include "app/webphone/WebPhoneSession.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Error.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/protocol/WireRecord.h"
#include "app/webphone/BrowserName.h"
#include "app/webphone/TlsStream.h"
#include "app/webphone/WebPhoneError.h"
#include "app/webphone/WebPhoneGateway.h"
#include "app/webphone/WebPhoneProof.h"
#include "app/webphone/WebPhoneStream.h"
#include "app/webphone/WebSocketFrame.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace tavlo {

namespace {

// The largest frame payload a record holds.
constexpr uint64_t maxAccessUnit = WireRecord::maxRecord - WireRecord::headerSize;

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
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

WebPhoneSession::WebPhoneSession(WebPhoneGateway& gateway, TlsStream& tls, int wake,
                                 WebPhoneGateway::Connection& connection, std::string userAgent)
    : gateway_(gateway), tls_(tls), wake_(wake), connection_(connection), peer_(ipv4Text(connection.address)),
      userAgent_(std::move(userAgent)) {}

WebPhoneSession::~WebPhoneSession() = default;

void WebPhoneSession::post(std::string message) {
    {
        std::lock_guard guard(lock_);
        // A page that stopped reading must not grow the queue without end; the newest wishes count.
        if (outgoing_.size() >= 256)
            outgoing_.pop_front();
        outgoing_.push_back(std::move(message));
    }
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void WebPhoneSession::flush() {
    uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    std::deque<std::string> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(outgoing_);
    }
    for (const std::string& message : batch)
        sendText(message);
}

void WebPhoneSession::sendText(const std::string& text) {
    Bytes frame = WebSocketFrame::frame(WebSocketFrame::text,
                                        ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    tls_.writeAll(frame, monotonicNow() + messageTimeout);
}

void WebPhoneSession::refuse(const std::string& why) {
    try {
        sendText(R"({"t":"refused","why":)" + jsonString(why) + "}");
        Bytes close = WebSocketFrame::frame(WebSocketFrame::close, Bytes{0x03, 0xE8});
        tls_.writeAll(close, monotonicNow() + 1);
    } catch (const Error<WebPhoneError>&) {
        // The page is gone already.
    }
}

WebPhoneSession::Message WebPhoneSession::read(double deadline) {
    Message message;
    bool started = false;
    for (;;) {
        uint8_t head[WebSocketFrame::longestHeader];
        size_t have = 2;
        tls_.readExact({head, 2}, deadline);
        if (!started)
            message.began = monotonicNow();
        WebSocketFrame::Parsed parsed = WebSocketFrame::parseHeader({head, have});
        if (parsed.verdict == WebSocketFrame::Verdict::needMore) {
            tls_.readExact({head + have, parsed.need - have}, deadline);
            have = parsed.need;
            parsed = WebSocketFrame::parseHeader({head, have});
        }
        if (parsed.verdict != WebSocketFrame::Verdict::complete)
            fail(WebPhoneError::badMessage);
        const auto& h = parsed.header;
        const bool control = h.opcode & 0x08;
        if (!control &&
            (started ? h.opcode != WebSocketFrame::continuation : h.opcode == WebSocketFrame::continuation))
            fail(WebPhoneError::badMessage);
        const uint8_t kind = control ? h.opcode : started ? message.opcode : h.opcode;
        // Before the proof, only the short hello is wanted from anybody.
        const uint64_t limit =
            kind == WebSocketFrame::binary && stream_ ? maxAccessUnit + trailerSize : maxText;
        const uint64_t offset = control ? 0 : message.payload.size();
        if (h.length > limit - (control ? 0 : std::min<uint64_t>(offset, limit)))
            fail(WebPhoneError::messageTooLarge);
        Bytes controlPayload;
        Bytes& target = control ? controlPayload : message.payload;
        // Straight from TLS into the message's own buffer: the access unit is not copied again.
        target.resize(size_t(offset + h.length));
        tls_.readExact({target.data() + offset, size_t(h.length)}, deadline);
        WebSocketFrame::unmask(target.data() + offset, size_t(h.length), h.mask, 0);
        if (control) {
            if (h.opcode == WebSocketFrame::close)
                fail(WebPhoneError::closed);
            if (h.opcode == WebSocketFrame::ping) {
                Bytes pong = WebSocketFrame::frame(WebSocketFrame::pong, controlPayload);
                tls_.writeAll(pong, deadline);
            }
            continue;
        }
        if (!started) {
            message.opcode = h.opcode;
            started = true;
        }
        if (h.fin)
            return message;
    }
}

void WebPhoneSession::authenticate() {
    challenge_ = randomBytes(WebPhoneProof::challengeSize);
    sendText(R"({"t":"challenge","c":")" + Hex::encode(challenge_) + R"("})");
    Message hello = read(monotonicNow() + helloTimeout);
    if (hello.opcode != WebSocketFrame::text)
        fail(WebPhoneError::badMessage);
    std::string text(hello.payload.begin(), hello.payload.end());
    // hello KIND NONCE PROOF QUALITY NAME
    auto parts = words(text, 6);
    int fps = 30;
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
    const bool pairing = parts[1] == "pair";
    auto verdict =
        gateway_.verify(pairing ? WebPhoneGateway::ProofKind::pair : WebPhoneGateway::ProofKind::token,
                        challenge_, *nonce, *proof, *quality, name, connection_);
    switch (verdict.kind) {
    case WebPhoneGateway::Verdict::accepted:
        break;
    case WebPhoneGateway::Verdict::expired:
        refuse("expired");
        fail(WebPhoneError::expiredSecret);
    case WebPhoneGateway::Verdict::busy:
        refuse("busy");
        fail(WebPhoneError::tooManyBrowsers);
    case WebPhoneGateway::Verdict::notYet:
        refuse("starting");
        fail(WebPhoneError::notReady);
    case WebPhoneGateway::Verdict::wrong:
        refuse(pairing ? "secret" : "token");
        fail(WebPhoneError::wrongProof);
    }
    stream_ = verdict.stream;
    std::string welcome = R"({"t":"welcome","proof":")" +
                          Hex::encode(WebPhoneProof::computerProof(verdict.key, challenge_, *nonce)) + "\"";
    if (pairing) {
        auto sealed =
            WebPhoneProof::sealToken(verdict.key, challenge_, *nonce, verdict.token, randomBytes(12));
        welcome += R"(,"iv":")" + Hex::encode(sealed.iv) + R"(","box":")" + Hex::encode(sealed.box) + "\"";
    }
    welcome += R"(,"bitrate":)" + std::to_string(stream_->bitrate()) + "}";
    sendText(welcome);
    std::fprintf(stderr, "webphone: %s: %s\n", peer_.c_str(), pairing ? "paired" : "reconnected");
}

void WebPhoneSession::handleText(const std::string& text) {
    auto parts = words(text, 4);
    if (parts.empty())
        fail(WebPhoneError::badMessage);
    if (parts[0] == "hello")
        fail(WebPhoneError::replayedChallenge);
    if (parts[0] == "start" && parts.size() == 4) {
        // The picture sizes and rates a receiver takes.
        auto width = number(parts[1], 1280, 1920), height = number(parts[2], 720, 1080),
             fps = number(parts[3], 1, 60);
        if (!width || !height || !fps ||
            !((*width == 1280 && *height == 720) || (*width == 1920 && *height == 1080)))
            fail(WebPhoneError::badMessage);
        stream_->setFormat(*width, *height, *fps);
        return;
    }
    if ((parts[0] == "stop" || parts[0] == "alive") && parts.size() == 1)
        return;
    fail(WebPhoneError::badMessage);
}

void WebPhoneSession::handleFrame(Bytes payload, double began) {
    if (payload.size() <= trailerSize)
        fail(WebPhoneError::notAnnexB);
    const uint8_t* trailer = payload.data() + payload.size() - trailerSize;
    const int64_t pts = int64_t(BigEndian::read64(trailer));
    const uint8_t flags = trailer[8], turns = trailer[9];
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
    sendText(figures + jsonString(adviceText(s.advice)) + "}");
}

void WebPhoneSession::run() {
    authenticate();
    stream_->attach(shared_from_this());
    struct Detach {
        WebPhoneSession& session;
        ~Detach() { session.stream_->detach(&session); }
    } detach{*this};
    sendStats();
    double nextStats = monotonicNow() + statsPeriod;
    double idle = monotonicNow() + idleTimeout;
    for (;;) {
        flush();
        double now = monotonicNow();
        if (now >= nextStats) {
            sendStats();
            nextStats = now + statsPeriod;
        }
        if (now >= idle)
            fail(WebPhoneError::timedOut);
        if (!tls_.waitReadable(std::min(nextStats, idle)))
            continue;
        Message message = read(monotonicNow() + messageTimeout);
        idle = monotonicNow() + idleTimeout;
        if (message.opcode == WebSocketFrame::text)
            handleText(std::string(message.payload.begin(), message.payload.end()));
        else
            handleFrame(std::move(message.payload), message.began);
    }
}

} // namespace tavlo
