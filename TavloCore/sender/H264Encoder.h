#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Error.h"
#include "TavloCore/video/YuvPicture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;

namespace tavlo {

// Turns camera pictures into H.264 access units for the stream server. It runs libx264 through
// libavcodec for low-latency streaming (zero-latency tuning, High profile with CABAC while the pictures
// fit the time budget, no frame reordering, a key
// frame at least every second, an average bitrate with a data-rate limit of 1.5 times it), writes each
// access unit in Annex B form with the parameter sets in front of every key frame, and reports a new
// configuration payload whenever the parameter sets change.
//
// encode, requestKeyFrame, setBitrate, finish and close may be called from different threads.
class H264Encoder {
public:
    enum class Failure {
        cannotStart, // the codec refused the size, rate or settings
    };

    // The configuration payload: width, height and fps (big-endian 32 bits each), then the sets.
    using ConfigHandler = std::function<void(Bytes payload)>;
    // One access unit: payload, presentation time in microseconds, key frame, clockwise rotation.
    using FrameHandler = std::function<void(Bytes payload, int64_t pts, bool key, int clockwiseDegrees)>;

    // How the pictures are entropy coded: CABAC with 8×8 transforms (the High profile's tools), or the
    // faster CAVLC when the pictures no longer fit the time budget.
    enum class EntropyCoding { cabac, cavlc };

    // Of each frame period, the share a picture's encoding may take before CABAC is given up.
    static constexpr double defaultBudgetShare = 0.75;
    // A share no picture exceeds: the coding never changes on the way, for streams recorded to be
    // decoded later with one configuration, and for tests that judge something else.
    static constexpr double noBudget = 1e9;
    // Pictures measured before the first judgement.
    static constexpr int judgeAfter = 10;

    // Throws Error<Failure> cannotStart. `testBFrames` is for testing receivers only (0 in the product):
    // that many B-frames in fixed runs, so frames go out in another order than they are shown (each with
    // its own time), behind an SPS that states no reorder depth, as some hardware encoders write it. A
    // picture's frame may then come out of a later encode, and finish does not wait for those held back.
    H264Encoder(int width, int height, int fps, int bitrate, double budgetShare = defaultBudgetShare,
                int testBFrames = 0);
    ~H264Encoder(); // close()
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Set both before the first encode. They run on the thread that called encode (or close), inside
    // that call, after the encoder has released its locks; a configuration always comes before the
    // frame that first uses it.
    ConfigHandler onConfig;
    FrameHandler onFrame;

    // Submits one picture of the encoder's size with its presentation time in seconds. False when the
    // encoder is closed or the codec refuses the picture.
    bool encode(const YuvPicture& picture, double time, int clockwiseDegrees);
    // Makes the next submitted picture a key frame.
    void requestKeyFrame();
    // Changes the average bitrate and the data-rate limit from the next picture on. Equal values and
    // calls after close change nothing.
    void setBitrate(int bitrate);
    // Returns once every picture submitted so far has been reported.
    void finish();
    // Reports what is still pending, then closes the codec for good.
    void close();

    int width() const { return width_; }
    int height() const { return height_; }
    int fps() const { return fps_; }
    int bitrate() const;
    EntropyCoding entropyCoding() const;

    // Slice threads for a picture of this size on the cores this process may use.
    static int threads(int width, int height);
    // The slice threads this encoder's codec runs on.
    int sliceThreads() const { return sliceThreads_; }

    // The most bytes allowed in any one second for an average bitrate: bitrate × 3 / 16 (1.5 times it).
    static int64_t dataRateLimit(int64_t bitrate) { return bitrate * 3 / 16; }

private:
    struct Session;
    struct Output;
    struct Submission {
        int64_t index; // the codec's pts
        double time;
        int clockwiseDegrees;
    };

    void collect(Session& session, std::vector<Output>& outputs);
    void handle(const uint8_t* data, size_t size, const Submission& submission, std::vector<Output>& outputs);
    void deliver(std::vector<Output>& outputs);
    void waitForQuiet(std::unique_lock<std::mutex>& held);
    ::AVCodecContext* openCodec(int bitrate, bool rich) const;
    void judge(Session& session, double seconds);

    const int width_, height_, fps_;
    const int bFrames_;
    const double budget_; // seconds a picture's encoding may take
    const int sliceThreads_;

    mutable std::mutex lock;
    std::condition_variable quiet;     // signalled when inFlight drops
    std::shared_ptr<Session> session_; // guarded by lock; absent after close
    int bitrate_;                      // guarded by lock
    bool forceKey_ = true;             // guarded by lock
    int inFlight_ = 0;                 // guarded by lock: encode calls holding the session

    // Serialises every use of the codec, which is not itself thread-safe. Taken after lock is released,
    // never inside it.
    mutable std::mutex codecLock;
    Bytes parameterSets_;              // guarded by codecLock: the last sets reported, Annex B
    std::deque<Submission> submitted_; // guarded by codecLock: pictures not yet back from the codec
    int64_t nextIndex_ = 0;            // guarded by codecLock
    double lastKeyTime_ = 0;           // guarded by codecLock: time of the last key frame out
    bool haveKey_ = false;             // guarded by codecLock
    int appliedBitrate_ = 0;           // guarded by codecLock: the rate the codec runs at
    bool rich_ = true;                 // guarded by codecLock: CABAC and 8x8 transforms
    int judged_ = 0;                   // guarded by codecLock: pictures timed so far
    double encodeAverage_ = 0;         // guarded by codecLock: smoothed seconds per picture
};

const char* describe(H264Encoder::Failure failure);

} // namespace tavlo
