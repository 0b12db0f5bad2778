/*
 * Stands between the phone's page and the core's StreamServer. Access units come in through
 * frame(), which checks them, turns new parameter sets into a configuration and hands the unit to
 * server_. The server's wishes come back through the hook methods, which write them as JSON and
 * post them to page_. lock_ guards the page, the format and the remembered values, and is released
 * before the page or the server is called.
 */
#include "app/webphone/WebPhoneStream.h"

#include "TavloCore/Error.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/sender/StreamServer.h"
#include "app/webphone/WebPhoneError.h"
#include "phone/PhoneText.h"

#include <cstdio>
#include <utility>

namespace tavlo {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::shared_ptr<WebPhoneStream> WebPhoneStream::create(Bytes token, Quality quality) {
    std::shared_ptr<WebPhoneStream> stream(new WebPhoneStream(std::move(token), quality));
    // The server is made after the constructor because weak_from_this() is empty until a
    // shared_ptr owns the stream. It gets a weak pointer, since the stream owns the server, and
    // token_ rather than the parameter, which has been moved from.
    stream->server_ = std::make_shared<StreamServer>(stream->token_, quality, stream->weak_from_this(), 0);
    return stream;
}

WebPhoneStream::WebPhoneStream(Bytes token, Quality quality) : token_(std::move(token)), quality_(quality) {}

WebPhoneStream::~WebPhoneStream() {
    // server_ is still empty here if making it threw in create().
    if (server_)
        server_->close();
}

bool WebPhoneStream::start() {
    return server_->start();
}

void WebPhoneStream::close() {
    server_->close();
}

uint16_t WebPhoneStream::port() const {
    return server_->boundPort();
}

void WebPhoneStream::attach(std::shared_ptr<PageLink> page) {
    bool keyWanted;
    {
        std::lock_guard guard(lock_);
        page_ = page;
        // A new page has heard no bitrate yet, so forgetting the last one lets the next
        // setBitrate() through even if the value is the same.
        lastBitrate_ = 0;
        keyWanted = std::exchange(keyWanted_, false);
    }
    // The receiver may have connected, and asked, before the page was attached.
    if (keyWanted && page)
        page->post(R"({"t":"key"})");
}

void WebPhoneStream::detach(const PageLink* page) {
    std::lock_guard guard(lock_);
    // When a page reconnects, the old session may end after the new one has attached; the
    // comparison keeps it from removing its successor.
    if (page_.lock().get() == page)
        page_.reset();
}

void WebPhoneStream::setFormat(int width, int height, int fps) {
    std::lock_guard guard(lock_);
    width_ = width;
    height_ = height;
    fps_ = fps;
    sets_.reset(); // the next key frame's parameter sets make a new configuration
}

bool WebPhoneStream::isAnnexB(ByteView au, bool key) {
    bool four = au.size() >= 4 && au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1;
    bool three = au.size() >= 3 && au[0] == 0 && au[1] == 0 && au[2] == 1;
    if (!four && !three)
        return false;
    bool slice = false, idr = false;
    for (AnnexB::Range unit : AnnexB::units(au)) {
        // The low five bits are the unit's type: 0x65 gives 5, an IDR slice, and 0x41 gives 1, an
        // ordinary slice.
        uint8_t header = au[unit.begin];
        uint8_t type = header & 0x1F;
        if ((header & 0x80) || type == 0 || type > 23)
            return false;
        slice = slice || type == 1 || type == AnnexB::idrSlice;
        idr = idr || type == AnnexB::idrSlice;
    }
    // Parameter sets alone are not enough, and the page's key flag must agree with the bytes in
    // both directions.
    return slice && idr == key;
}

void WebPhoneStream::frame(Bytes accessUnit, int64_t pts, bool key, int clockwiseDegrees, double began) {
    if (!isAnnexB(accessUnit, key))
        fail(WebPhoneError::notAnnexB);
    if (key) {
        // Only a key frame's parameter sets are read, so a delta frame is never scanned twice.
        auto sets = AnnexB::parameterSets(accessUnit);
        std::optional<Bytes> config;
        {
            std::lock_guard guard(lock_);
            // A key frame may come without parameter sets once some are known. setFormat() forgets
            // them, so the next key frame after it has to carry its own.
            if (!sets && !sets_)
                fail(WebPhoneError::notAnnexB);
            if (sets) {
                Bytes joined;
                append(joined, AnnexB::startCode);
                append(joined, sets->sps);
                append(joined, AnnexB::startCode);
                append(joined, sets->pps);
                // Encoders often repeat the same sets in each key frame; comparing them avoids a
                // new configuration every time.
                if (!sets_ || *sets_ != joined) {
                    config = WireRecord::configPayload(uint32_t(width_), uint32_t(height_), uint32_t(fps_),
                                                       joined);
                    sets_ = std::move(joined);
                }
            }
        }
        // The configuration goes to the server before the frame that needs it, and outside the
        // lock, because the server's hooks take the same lock.
        if (config)
            server_->setConfig(std::move(*config));
    }
    // The parameter sets stay in the unit: the receiver leaves them out of what it decodes.
    server_->offer(std::move(accessUnit), pts, key, clockwiseDegrees, began);
}

StreamSnapshot WebPhoneStream::snapshot() const {
    return server_->snapshot();
}

int WebPhoneStream::bitrate() const {
    return server_->bitrate();
}

// The page is copied out as a shared_ptr, so it survives the call to post() without the lock being
// held. With no page attached the message is dropped.
void WebPhoneStream::send(const std::string& message) {
    std::shared_ptr<PageLink> page;
    {
        std::lock_guard guard(lock_);
        page = page_.lock();
    }
    if (page)
        page->post(message);
}

// Looking for the page and setting keyWanted_ happen under one lock, the same that attach() takes,
// so a request either finds the page or is left for attach() to send.
void WebPhoneStream::requestKeyFrame() {
    std::shared_ptr<PageLink> page;
    {
        std::lock_guard guard(lock_);
        page = page_.lock();
        if (!page)
            keyWanted_ = true;
    }
    if (page)
        page->post(R"({"t":"key"})");
}

void WebPhoneStream::setBitrate(int bitrate) {
    {
        // The server reports after every receipt; the page hears only changes.
        std::lock_guard guard(lock_);
        if (bitrate == lastBitrate_)
            return;
        // The value is remembered even if no page is there to hear it; attach() resets it for that
        // reason.
        lastBitrate_ = bitrate;
    }
    send(R"({"t":"bitrate","bps":)" + std::to_string(bitrate) + "}");
}

void WebPhoneStream::status(StreamStatus status) {
    send(R"({"t":"status","text":)" + jsonString(PhoneText::status(status)) + "}");
}

void WebPhoneStream::failed(const SessionFailure& failure) {
    std::fprintf(stderr, "webphone: the stream to this computer ended: %s\n", describe(failure));
}

bool WebPhoneStream::accepts(uint32_t address) {
    // The server is for this computer's own receiver only.
    return address == loopback;
}

void WebPhoneStream::acknowledged(int64_t pts, int window) {
    send(R"({"t":"ack","pts":)" + std::to_string(pts) + R"(,"window":)" + std::to_string(window) + "}");
}

} // namespace tavlo
