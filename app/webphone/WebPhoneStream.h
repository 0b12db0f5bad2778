#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/sender/StreamServerHooks.h"
#include "TavloCore/sender/StreamSnapshot.h"
#include "app/webphone/PageLink.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavlo {

class StreamServer;

// One paired browser's stream: the core's StreamServer on this computer's loopback address, with the
// browser as its encoder. The server's wishes (key frame, bitrate, status, the receipts that open the
// frames-in-flight window) go to the page as messages through the attached PageLink; the page's access
// units go to the server unchanged once they are checked. The receiving engine connects to the server
// like to any phone, so every rule of sending, receiving, health and rate lives in the core once.
class WebPhoneStream : public StreamServerHooks, public std::enable_shared_from_this<WebPhoneStream> {
public:
    static constexpr uint32_t loopback = 0x7F000001;

    static std::shared_ptr<WebPhoneStream> create(Bytes token, Quality quality);
    ~WebPhoneStream() override;

    // Opens the server's listener; false when it could not.
    bool start();
    void close();
    uint16_t port() const;
    Quality quality() const { return quality_; }
    const Bytes& token() const { return token_; }

    // The page now attached (a newer one replaces the older); detach only if it is still the one.
    void attach(std::shared_ptr<PageLink> page);
    void detach(const PageLink* page);

    // The picture the page's encoder makes, for the configuration record.
    void setFormat(int width, int height, int fps);

    // One access unit from the page, Annex B, moved into the server without a copy; `began` is when
    // its first bytes arrived, so that the server's round trip covers the phone's link too. Throws
    // Error<WebPhoneError> notAnnexB when it is not H.264 Annex B, or a key frame arrives without
    // parameter sets while none are known.
    void frame(Bytes accessUnit, int64_t pts, bool key, int clockwiseDegrees, double began);

    StreamSnapshot snapshot() const;
    int bitrate() const;

    // Whether the bytes are H.264 in Annex B form: a start code first, then only units with a clear
    // forbidden bit and a type of 1 to 23, at least one of them a slice; `key` must match an IDR slice.
    static bool isAnnexB(ByteView accessUnit, bool key);

    // StreamServerHooks
    void requestKeyFrame() override;
    void setBitrate(int bitrate) override;
    void status(StreamStatus status) override;
    void failed(const SessionFailure& failure) override;
    bool accepts(uint32_t address) override;
    void acknowledged(int64_t pts, int window) override;

private:
    WebPhoneStream(Bytes token, Quality quality);
    void send(const std::string& message);

    const Bytes token_;
    const Quality quality_;
    std::shared_ptr<StreamServer> server_; // set before start(), never changed

    mutable std::mutex lock_;
    std::weak_ptr<PageLink> page_;    // guarded by lock_
    int width_ = 1280, height_ = 720; // guarded by lock_
    int fps_ = 30;                    // guarded by lock_
    std::optional<Bytes> sets_;       // guarded by lock_: the parameter sets of the last configuration
    int lastBitrate_ = 0;             // guarded by lock_: the last one told to the page
    bool keyWanted_ = false;          // guarded by lock_: asked for while no page was attached
};

// A JSON string literal for `text`.
std::string jsonString(const std::string& text);

} // namespace tavlo
