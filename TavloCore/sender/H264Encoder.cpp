#include "TavloCore/sender/H264Encoder.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Thread.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/SequenceParameterSet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace tavlo {

namespace {

// The encoder whose callbacks this thread is running, so that finish or close called from a callback
// does not wait for the very call it runs in.
thread_local const H264Encoder* delivering = nullptr;

int64_t microseconds(double seconds) {
    if (!(seconds > 0)) // negative times, and NaN, count as 0
        return 0;
    double us = seconds * 1e6;
    if (us >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    return int64_t(us);
}

void releaseMemory(void* opaque, uint8_t*) {
    delete static_cast<std::shared_ptr<uint8_t>*>(opaque);
}

// The average bitrate, and the data-rate limit (at most bitrate × 1.5 bits in any one second) as the
// codec's buffer model: bits in any window of t seconds stay below buffer + max rate × t, so a max rate
// of the bitrate with a buffer of the remaining half holds every second to the limit while the average
// stays the bitrate. It also keeps the rate changeable: x264 takes a new average from a running
// encoder only when its max rate equals the average.
void applyRate(AVCodecContext* c, int bitrate) {
    int64_t limitBits =
        std::min<int64_t>(H264Encoder::dataRateLimit(bitrate) * 8, std::numeric_limits<int>::max());
    c->bit_rate = bitrate;
    c->rc_max_rate = bitrate;
    c->rc_buffer_size = int(std::max<int64_t>(limitBits - bitrate, 1));
}

} // namespace

struct H264Encoder::Session {
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool drained = false;

    ~Session() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

struct H264Encoder::Output {
    Bytes config; // empty when the parameter sets did not change
    Bytes payload;
    int64_t pts;
    bool key;
    int clockwiseDegrees;
};

// A codec context for these settings, or nullptr when the codec refuses them. `rich` asks for CABAC and
// 8×8 transforms, which ultrafast turns off: the stream then uses the High profile's tools for about a
// fifth more encoding time; without them it is plain ultrafast.
AVCodecContext* H264Encoder::openCodec(int bitrate, bool rich) const {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c)
        return nullptr;
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // The codec counts pictures; their real times travel beside it (see submitted_).
    c->time_base = AVRational{1, fps_};
    c->framerate = AVRational{fps_, 1};
    c->gop_size = fps_; // a key frame at least every fps pictures, that is every second
    c->max_b_frames = bFrames_;
    applyRate(c, bitrate);
    c->thread_count = sliceThreads_;
    c->thread_type = FF_THREAD_SLICE;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    std::string params = rich ? "cabac=1:8x8dct=1" : "cabac=0:8x8dct=0";
    if (bFrames_ > 0) // after the zero-latency tuning, which turns them off
        params += ":bframes=" + std::to_string(bFrames_) + ":b-adapt=0";
    av_dict_set(&options, "x264-params", params.c_str(), 0);
    int opened = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        avcodec_free_context(&c);
    return c;
}

int H264Encoder::threads(int width, int height) {
    // Slice threads cost no delay; above 1080p a picture has enough rows for more of them.
    const int most = int64_t(width) * height > 1920 * 1080 ? 8 : 4;
    return std::clamp(usableCores(), 1, most);
}

H264Encoder::H264Encoder(int width, int height, int fps, int bitrate, double budgetShare, int testBFrames)
    : width_(width), height_(height), fps_(fps), bFrames_(std::clamp(testBFrames, 0, 4)),
      budget_(budgetShare / std::max(fps, 1)), sliceThreads_(threads(width, height)), bitrate_(bitrate) {
    LibAV::quietLogging();
    // 4:2:0 needs even sizes. libx264 refuses odd ones itself, but leaks its settings when it does.
    if (width < 2 || height < 2 || width % 2 || height % 2 || fps < 1 || bitrate < 1)
        fail(Failure::cannotStart);
    auto session = std::make_shared<Session>();
    if (!session->frame || !session->packet)
        fail(Failure::cannotStart);
    session->context = openCodec(bitrate, true);
    if (!session->context)
        fail(Failure::cannotStart);
    appliedBitrate_ = bitrate;
    session_ = std::move(session);
}

H264Encoder::EntropyCoding H264Encoder::entropyCoding() const {
    std::lock_guard codec(codecLock);
    return rich_ ? EntropyCoding::cabac : EntropyCoding::cavlc;
}

H264Encoder::~H264Encoder() {
    close();
}

int H264Encoder::bitrate() const {
    std::lock_guard guard(lock);
    return bitrate_;
}

void H264Encoder::requestKeyFrame() {
    std::lock_guard guard(lock);
    forceKey_ = true;
}

void H264Encoder::setBitrate(int bitrate) {
    std::lock_guard guard(lock);
    if (!session_ || bitrate == bitrate_ || bitrate < 1)
        return;
    bitrate_ = bitrate; // the next encode hands it to the codec, which reconfigures itself there
}

bool H264Encoder::encode(const YuvPicture& picture, double time, int clockwiseDegrees) {
    std::shared_ptr<Session> session;
    bool key;
    int bitrate;
    {
        std::lock_guard guard(lock);
        key = forceKey_;
        forceKey_ = false;
        if (!session_)
            return false;
        session = session_;
        bitrate = bitrate_;
        ++inFlight_;
    }
    struct Landing {
        H264Encoder& encoder;
        ~Landing() {
            std::lock_guard guard(encoder.lock);
            --encoder.inFlight_;
            encoder.quiet.notify_all();
        }
    } landing{*this};

    std::vector<Output> outputs;
    bool submitted = false;
    {
        std::lock_guard codec(codecLock);
        AVCodecContext* c = session->context;
        if (session->drained || picture.width() != width_ || picture.height() != height_)
            return false;
        if (bitrate != appliedBitrate_) {
            applyRate(c, bitrate); // the codec reconfigures itself with the next picture
            appliedBitrate_ = bitrate;
        }
        // The codec counts a second in pictures; a camera that delivers fewer than fps still gets a key
        // frame every second of its own time.
        if (haveKey_ && time - lastKeyTime_ >= 1.0)
            key = true;

        // The codec takes a reference to the picture's memory instead of copying it.
        auto* keep = new std::shared_ptr<uint8_t>(picture.memory());
        AVBufferRef* memory =
            av_buffer_create(keep->get(), picture.memorySize(), releaseMemory, keep, AV_BUFFER_FLAG_READONLY);
        if (!memory) {
            delete keep;
            return false;
        }
        AVFrame* frame = session->frame;
        frame->buf[0] = memory;
        for (int i = 0; i < YuvPicture::planeCount; ++i) {
            frame->data[i] = const_cast<uint8_t*>(picture.plane(i));
            frame->linesize[i] = picture.stride(i);
        }
        frame->width = width_;
        frame->height = height_;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->pts = nextIndex_;
        frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        submitted_.push_back({nextIndex_++, time, clockwiseDegrees});
        const double started = monotonicNow();
        int sent = avcodec_send_frame(c, frame);
        av_frame_unref(frame);
        if (sent < 0) {
            submitted_.pop_back();
        } else {
            submitted = true;
            collect(*session, outputs);
            judge(*session, monotonicNow() - started);
        }
    }
    deliver(outputs);
    return submitted;
}

// CABAC and 8×8 transforms stay while the pictures are encoded within the budget. Once the smoothed
// time of a picture (the first, a key frame with the codec's start-up, left out) is over it, the codec
// is opened again without them, for good: a 4K picture on four cores needs it, a 1080p one does not.
// The new codec's parameter sets differ, so a new configuration goes out before its first picture,
// which is a key frame.
void H264Encoder::judge(Session& session, double seconds) {
    if (!rich_ || ++judged_ == 1)
        return;
    encodeAverage_ = encodeAverage_ == 0 ? seconds : 0.9 * encodeAverage_ + 0.1 * seconds;
    if (judged_ < judgeAfter || encodeAverage_ <= budget_)
        return;
    AVCodecContext* plain = openCodec(appliedBitrate_, false);
    if (!plain)
        return; // keep the codec that works
    avcodec_free_context(&session.context);
    session.context = plain;
    rich_ = false;
}

void H264Encoder::collect(Session& session, std::vector<Output>& outputs) {
    while (avcodec_receive_packet(session.context, session.packet) == 0) {
        int64_t index = session.packet->pts;
        // Pictures the codec dropped; with B-frames, later pictures come out before earlier ones.
        while (!submitted_.empty() && submitted_.front().index < index - bFrames_)
            submitted_.pop_front();
        auto found = std::find_if(submitted_.begin(), submitted_.end(),
                                  [index](const Submission& s) { return s.index == index; });
        if (found != submitted_.end()) {
            handle(session.packet->data, size_t(session.packet->size), *found, outputs);
            submitted_.erase(found);
        }
        av_packet_unref(session.packet);
    }
}

void H264Encoder::handle(const uint8_t* data, size_t size, const Submission& submission,
                         std::vector<Output>& outputs) {
    ByteView unit(data, size);
    auto units = AnnexB::units(unit);

    // The codec repeats its parameter sets in every key frame; between key frames the last ones hold.
    Bytes sps, pps;
    for (auto range : units) {
        uint8_t type = AnnexB::type(unit, range);
        Bytes* target = type == AnnexB::sequenceParameterSet  ? &sps
                        : type == AnnexB::pictureParameterSet ? &pps
                                                              : nullptr;
        if (target) {
            ByteView set = unit.subspan(range.begin, range.size());
            std::optional<Bytes> unstated;
            if (type == AnnexB::sequenceParameterSet && bFrames_ > 0 &&
                (unstated = SequenceParameterSet::withoutBitstreamRestriction(set)))
                set = *unstated;
            append(*target, AnnexB::startCode);
            append(*target, set);
        }
    }
    Bytes sets;
    if (!sps.empty() || !pps.empty()) {
        if (sps.empty() || pps.empty())
            return; // half a format: drop the frame
        sets = std::move(sps);
        append(sets, pps);
    } else {
        sets = parameterSets_;
    }
    if (sets.empty())
        return; // no format known yet

    Output out{};
    if (sets != parameterSets_) {
        parameterSets_ = sets;
        out.config = WireRecord::configPayload(uint32_t(width_), uint32_t(height_), uint32_t(fps_), sets);
    }
    // Everything but the parameter sets, each unit behind a 4-byte start code.
    Bytes frame;
    frame.reserve(size + 4 * units.size());
    for (auto range : units) {
        uint8_t type = AnnexB::type(unit, range);
        if (type == AnnexB::sequenceParameterSet || type == AnnexB::pictureParameterSet)
            continue;
        append(frame, AnnexB::startCode);
        append(frame, unit.subspan(range.begin, range.size()));
    }
    if (frame.empty()) {
        if (!out.config.empty())
            outputs.push_back(std::move(out)); // the new format still goes out
        return;
    }
    out.key = AnnexB::hasIDR(frame);
    if (out.key) {
        out.payload.reserve(sets.size() + frame.size());
        out.payload = sets;
        append(out.payload, frame);
        lastKeyTime_ = submission.time;
        haveKey_ = true;
    } else {
        out.payload = std::move(frame);
    }
    out.pts = microseconds(submission.time);
    out.clockwiseDegrees = submission.clockwiseDegrees;
    outputs.push_back(std::move(out));
}

void H264Encoder::deliver(std::vector<Output>& outputs) {
    const H264Encoder* outer = delivering;
    delivering = this;
    for (auto& out : outputs) {
        if (!out.config.empty() && onConfig)
            onConfig(std::move(out.config));
        if (!out.payload.empty() && onFrame)
            onFrame(std::move(out.payload), out.pts, out.key, out.clockwiseDegrees);
    }
    delivering = outer;
}

void H264Encoder::waitForQuiet(std::unique_lock<std::mutex>& held) {
    int own = delivering == this ? 1 : 0;
    quiet.wait(held, [&] { return inFlight_ <= own; });
}

void H264Encoder::finish() {
    // With zero-latency tuning the codec holds no picture back: a picture's frame is out when its
    // encode returns, so finishing means waiting for the encode calls under way.
    std::unique_lock held(lock);
    if (session_)
        waitForQuiet(held);
}

void H264Encoder::close() {
    std::shared_ptr<Session> session;
    {
        std::unique_lock held(lock);
        session = std::move(session_);
        session_.reset();
        if (!session)
            return;
        waitForQuiet(held);
    }
    std::vector<Output> outputs;
    {
        std::lock_guard codec(codecLock);
        if (!session->drained) {
            session->drained = true;
            if (avcodec_send_frame(session->context, nullptr) >= 0)
                collect(*session, outputs);
        }
        submitted_.clear();
    }
    deliver(outputs);
}

const char* describe(H264Encoder::Failure failure) {
    switch (failure) {
    case H264Encoder::Failure::cannotStart:
        return "cannotStart";
    }
    return "unknown";
}

} // namespace tavlo
