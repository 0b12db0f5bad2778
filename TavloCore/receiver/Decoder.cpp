#include "TavloCore/receiver/Decoder.h"

#include "TavloCore/StageTrace.h"
#include "TavloCore/Thread.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/video/LibAV.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <algorithm>
#include <cstring>

namespace tavlo {

namespace {

constexpr int microsecondsPerSecond = 1'000'000;
constexpr int lengthSize = 4;
// The largest picture H.264 allows up to level 5.2 (36,864 macroblocks, 4096 × 2304): room for every
// camera preset, while parameter sets that ask for more cannot make the codec allocate gigabytes.
constexpr int64_t largestPicture = 36'864 * 256;

// The avcC record (ISO/IEC 14496-15) that tells the codec the stream's parameter sets and that every
// NAL unit of a frame comes behind a 4-byte length.
Bytes decoderConfigurationRecord(const AnnexB::ParameterSets& sets) {
    Bytes record;
    record.reserve(11 + sets.sps.size() + sets.pps.size());
    record.push_back(1);           // configurationVersion
    record.push_back(sets.sps[1]); // AVCProfileIndication
    record.push_back(sets.sps[2]); // profile_compatibility
    record.push_back(sets.sps[3]); // AVCLevelIndication
    record.push_back(0xFC | (lengthSize - 1));
    record.push_back(0xE0 | 1); // one SPS
    BigEndian::append16(record, uint16_t(sets.sps.size()));
    append(record, sets.sps);
    record.push_back(1); // one PPS
    BigEndian::append16(record, uint16_t(sets.pps.size()));
    append(record, sets.pps);
    return record;
}

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// Whether FFmpeg's full H.264 syntax reader takes the record's parameter sets (through a filter that
// reads them and changes nothing). The decoder itself only warns about sets it cannot read and then
// drops every frame, so this is what tells a stream that can never decode. 0, or a libav error.
int readParameterSets(const Bytes& record) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_metadata");
    if (!filter)
        return 0; // nothing to check with: the decoder alone decides
    AVBSFContext* reader = nullptr;
    int error = av_bsf_alloc(filter, &reader);
    if (error < 0)
        return error;
    reader->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    reader->par_in->codec_id = AV_CODEC_ID_H264;
    reader->par_in->extradata =
        static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!reader->par_in->extradata) {
        av_bsf_free(&reader);
        return AVERROR(ENOMEM);
    }
    std::memcpy(reader->par_in->extradata, record.data(), record.size());
    reader->par_in->extradata_size = int(record.size());
    error = av_bsf_init(reader);
    av_bsf_free(&reader);
    return error;
}

// A decoding context for `codecId` with `record` as its extradata (none when empty), opened, or nothing.
CodecContext openContext(AVCodecID codecId, const Bytes& record, int threads) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    CodecContext context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context)
        return nullptr;
    if (!record.empty()) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return nullptr;
        std::memcpy(context->extradata, record.data(), record.size());
        context->extradata_size = int(record.size());
    }
    // Frame threads would hold every picture back by a frame per thread; slices decode in parallel
    // within the one frame.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = threads;
    context->pkt_timebase = AVRational{1, microsecondsPerSecond};
    context->max_pixels = largestPicture;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

} // namespace

struct Decoder::Session {
    CodecContext context;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    // The length-prefixed access unit, with the zeroed padding libavcodec reads past the end. Kept and
    // reused: the codec drops its reference once the packet is decoded.
    AVBufferRef* input = nullptr;

    ~Session() {
        av_buffer_unref(&input);
        av_frame_free(&picture);
        av_packet_free(&packet);
    }

    // Makes `input` hold at least `size` bytes and the padding. False when the size is out of range, or
    // no memory.
    bool reserve(size_t size) {
        if (size == 0 || size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return false;
        size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
        if (!input || size_t(input->size) < needed || !av_buffer_is_writable(input)) {
            av_buffer_unref(&input);
            input = av_buffer_alloc(needed + needed / 2); // room to grow before the next allocation
            if (!input)
                return false;
        }
        return true;
    }

    // Hands the first `size` bytes of `input`, padded, to `packet`.
    bool finish(size_t size) {
        std::memset(input->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_unref(packet);
        packet->buf = av_buffer_ref(input);
        if (!packet->buf)
            return false;
        packet->data = input->data;
        packet->size = int(size);
        return true;
    }

    // Loads a VP8 frame into `packet` as it is.
    bool loadWhole(ByteView frame) {
        if (!reserve(frame.size()))
            return false;
        std::memcpy(input->data, frame.data(), frame.size());
        return finish(frame.size());
    }

    // Loads the access unit's slices (parameter sets and delimiters left out) into `packet`. False when
    // there are none, or no memory.
    bool load(ByteView accessUnit) {
        auto units = AnnexB::units(accessUnit);
        size_t size = 0;
        for (auto unit : units)
            if (carried(accessUnit, unit))
                size += lengthSize + unit.size();
        if (!reserve(size))
            return false;
        uint8_t* out = input->data;
        for (auto unit : units) {
            if (!carried(accessUnit, unit))
                continue;
            BigEndian::write32(out, uint32_t(unit.size()));
            std::memcpy(out + lengthSize, accessUnit.data() + unit.begin, unit.size());
            out += lengthSize + unit.size();
        }
        return finish(size);
    }

    static bool carried(ByteView buffer, AnnexB::Range unit) {
        uint8_t type = AnnexB::type(buffer, unit);
        return type != AnnexB::sequenceParameterSet && type != AnnexB::pictureParameterSet &&
               type != AnnexB::accessUnitDelimiter;
    }
};

Decoder::Decoder(Publish publish, int decodeThreads)
    : renderer_(outputWidth, outputHeight), decodeThreads_(decodeThreads), publish_(std::move(publish)) {
    LibAV::quietLogging();
    if (decodeThreads_ <= 0)
        decodeThreads_ = std::clamp(usableCores(), 1, 4);
}

Decoder::~Decoder() {
    reset();
}

void Decoder::reset() {
    session_.reset(); // closing the codec waits for its slice threads
    waitingForKey_ = true;
}

void Decoder::configure(int fps, ByteView parameterSets) {
    configure(Codec::h264, fps, parameterSets);
}

void Decoder::configure(Codec codec, int fps, ByteView parameterSets) {
    reset();
    fps_ = fps;
    codec_ = codec;
    if (codec == Codec::vp8) {
        auto session = std::make_unique<Session>();
        session->context = openContext(AV_CODEC_ID_VP8, {}, decodeThreads_);
        if (!session->context || !session->packet || !session->picture)
            fail(Failure::cannotStart);
        session_ = std::move(session);
        return;
    }
    auto sets = AnnexB::parameterSets(parameterSets);
    // An SPS shorter than its header and three profile bytes cannot describe a stream.
    if (!sets || sets->sps.size() < 4 || sets->sps.size() > 0xFFFF || sets->pps.empty() ||
        sets->pps.size() > 0xFFFF)
        fail(Failure::badParameterSets);
    Bytes record = decoderConfigurationRecord(*sets);

    int read = readParameterSets(record);
    if (read < 0)
        fail(read == AVERROR(ENOMEM) ? Failure::cannotStart : Failure::badParameterSets);
    auto session = std::make_unique<Session>();
    session->context = openContext(AV_CODEC_ID_H264, record, decodeThreads_);
    if (!session->context || !session->packet || !session->picture)
        fail(Failure::cannotStart);
    session_ = std::move(session);
}

DecodeResult Decoder::decode(ByteView accessUnit, int64_t pts, bool key, int rotation) {
    if (!session_)
        return DecodeResult::dropped;
    if (waitingForKey_) {
        if (!key)
            return DecodeResult::waitingForKey;
        waitingForKey_ = false;
    }
    Session& s = *session_;
    if (!(codec_ == Codec::vp8 ? s.loadWhole(accessUnit) : s.load(accessUnit)))
        return DecodeResult::dropped;
    s.packet->pts = pts;
    s.packet->dts = AV_NOPTS_VALUE;
    s.packet->duration = fps_ > 0 ? microsecondsPerSecond / fps_ : 0;

    int sent = avcodec_send_packet(s.context.get(), s.packet);
    av_packet_unref(s.packet);
    if (sent < 0) {
        waitingForKey_ = true;
        return DecodeResult::needsKeyFrame;
    }
    int received = avcodec_receive_frame(s.context.get(), s.picture);
    if (received == AVERROR(EAGAIN))
        return DecodeResult::dropped;
    // A picture the codec itself calls damaged counts as a decoding error.
    if (received < 0 || s.picture->decode_error_flags != 0 || (s.picture->flags & AV_FRAME_FLAG_CORRUPT)) {
        av_frame_unref(s.picture);
        waitingForKey_ = true;
        return DecodeResult::needsKeyFrame;
    }
    int64_t shown = s.picture->pts != AV_NOPTS_VALUE ? s.picture->pts : pts;
    StageTrace::mark("decoded", shown);
    auto buffer = renderer_.render(*s.picture, rotation);
    StageTrace::mark("rendered", shown);
    av_frame_unref(s.picture);
    if (!buffer)
        return DecodeResult::dropped;
    double seconds = double(shown) / microsecondsPerSecond;
    buffer->presentationTime = seconds;
    if (publish_)
        publish_(std::move(buffer), seconds);
    return DecodeResult::published;
}

const char* describe(DecodeResult result) {
    switch (result) {
    case DecodeResult::published:
        return "published";
    case DecodeResult::waitingForKey:
        return "waitingForKey";
    case DecodeResult::needsKeyFrame:
        return "needsKeyFrame";
    case DecodeResult::dropped:
        return "dropped";
    }
    return "unknown";
}

const char* describe(Decoder::Failure failure) {
    switch (failure) {
    case Decoder::Failure::badParameterSets:
        return "badParameterSets";
    case Decoder::Failure::cannotStart:
        return "cannotStart";
    }
    return "unknown";
}

const char* describe(Decoder::Codec codec) {
    switch (codec) {
    case Decoder::Codec::h264:
        return "h264";
    case Decoder::Codec::vp8:
        return "vp8";
    }
    return "unknown";
}

} // namespace tavlo
