#pragma once

#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/webrtc/WebRtcIngest.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace tavlo::test {

// Longest wait for anything a healthy loopback connection does within a second or two.
inline constexpr auto patience = std::chrono::seconds(30);

template <class Predicate>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, done);
}

// The receiver path's part: every frame through the one Decoder, configured from the stream itself,
// and a key frame asked for whenever the decoder needs one.
class DecodingSink : public WebRtcSink {
public:
    WebRtcIngest* ingest = nullptr; // set before the answer, so before any frame

    void received(Decoder::Codec codec, ByteView frame, int64_t pts, bool key) override {
        if (key && (!decoder_.configured() || decoder_.codec() != codec)) {
            if (codec == Decoder::Codec::vp8) {
                decoder_.configure(Decoder::Codec::vp8, 30);
            } else if (auto sets = AnnexB::parameterSets(frame)) {
                Bytes annexB;
                append(annexB, AnnexB::startCode);
                append(annexB, sets->sps);
                append(annexB, AnnexB::startCode);
                append(annexB, sets->pps);
                decoder_.configure(30, annexB);
            }
        }
        DecodeResult result = decoder_.decode(frame, pts, key, 0);
        if (result == DecodeResult::needsKeyFrame || result == DecodeResult::waitingForKey)
            ingest->requestKeyFrame();
        std::lock_guard lock(mutex_);
        codecs_.insert(int(codec));
        keys_ += key ? 1 : 0;
        changed_.notify_all();
    }

    void ended() override {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    // Waits for `count` pictures; the last of them, or nothing.
    std::shared_ptr<PixelBuffer> awaitPictures(size_t count) {
        return waitFor(mutex_, changed_, [&] { return pictures_.size() >= count || ended_; }) &&
                       pictures_.size() >= count
                   ? pictures_.back()
                   : nullptr;
    }

    // Waits for more than `count` key frames.
    bool awaitKeysAbove(int count) {
        return waitFor(mutex_, changed_, [&] { return keys_ > count; });
    }
    int keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

    std::set<int> codecs() {
        std::lock_guard lock(mutex_);
        return codecs_;
    }

private:
    void publish(std::shared_ptr<PixelBuffer> picture) {
        std::lock_guard lock(mutex_);
        pictures_.push_back(std::move(picture));
        changed_.notify_all();
    }

    Decoder decoder_{[this](std::shared_ptr<PixelBuffer> picture, double) { publish(std::move(picture)); }};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<PixelBuffer>> pictures_; // guarded by mutex_
    std::set<int> codecs_;                               // guarded by mutex_
    int keys_ = 0;                                       // guarded by mutex_
    bool ended_ = false;                                 // guarded by mutex_
};

} // namespace tavlo::test
