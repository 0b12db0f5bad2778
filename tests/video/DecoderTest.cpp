#include "TavloCore/receiver/Decoder.h"

#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/SequenceParameterSet.h"
#include "VideoSupport.h"
#include "support/ErrorOf.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>

using namespace tavlo;
using namespace tavlo::test;

// Failed checks name the result.
namespace tavlo {
void PrintTo(DecodeResult result, std::ostream* out) {
    *out << describe(result);
}
} // namespace tavlo

namespace {

struct Stream {
    Bytes parameterSets;
    std::vector<EncodedFrame> frames;
};

// `count` pictures of `paintScene` encoded by our encoder, key frames where asked for.
Stream encode(int width, int height, int count, const Scene& paintScene = scene, std::set<int> keys = {}) {
    // One configuration for the whole stream: a loaded machine must not make the encoder change its
    // entropy coding half-way (that is the encoder's own test).
    H264Encoder encoder(width, height, 30, width * height * 4, 1e9);
    Recording recording;
    recording.attach(encoder);
    YuvPicture p(width, height);
    for (int i = 0; i < count; ++i) {
        paint(p, paintScene, i);
        if (keys.count(i))
            encoder.requestKeyFrame();
        EXPECT_TRUE(encoder.encode(p, i / 30.0, 0));
    }
    encoder.close();
    return {parameterSetsOf(recording.configs.at(0)), recording.takeFrames()};
}

// `count` pictures of the scene from libavcodec's encoder `name`, set up further by `setUp`, in decoding
// order as a sender sends them, pts in microseconds at 30 frames a second. Empty when the encoder is
// missing.
Stream encodeWithLibAV(const char* name, int width, int height, int count,
                       const std::function<void(AVCodecContext*)>& setUp, Matrix matrix = Matrix::bt709) {
    LibAV::quietLogging();
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return {};
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 30};
    context->colorspace = AVCOL_SPC_BT709; // what the scene is painted in
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->gop_size = count / 2; // a second key frame half-way, with its parameter sets in front
    setUp(context);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    Stream stream;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            ByteView payload(packet->data, size_t(packet->size));
            if (codec->id == AV_CODEC_ID_H264 && stream.parameterSets.empty()) {
                auto sets = AnnexB::parameterSets(payload);
                EXPECT_TRUE(sets);
                if (sets) {
                    append(stream.parameterSets, AnnexB::startCode);
                    append(stream.parameterSets, sets->sps);
                    append(stream.parameterSets, AnnexB::startCode);
                    append(stream.parameterSets, sets->pps);
                }
            }
            stream.frames.push_back(EncodedFrame{Bytes(payload.begin(), payload.end()),
                                                 packet->pts * 1'000'000 / 30,
                                                 (packet->flags & AV_PKT_FLAG_KEY) != 0, 0, 0});
            av_packet_unref(packet);
        }
    };
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    YuvPicture p(width, height);
    for (int i = 0; i < count; ++i) {
        paint(p, scene, i, matrix);
        EXPECT_EQ(av_frame_make_writable(frame), 0);
        for (int plane = 0; plane < YuvPicture::planeCount; ++plane)
            for (int y = 0; y < p.planeHeight(plane); ++y)
                std::memcpy(frame->data[plane] + y * frame->linesize[plane],
                            p.plane(plane) + y * p.stride(plane), size_t(p.planeWidth(plane)));
        frame->pts = i;
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return stream;
}

// `count` pictures of the scene from libx264 with `bframes` B-frames in fixed runs. Empty when libx264 is
// missing.
Stream encodeWithBFrames(int width, int height, int count, int bframes) {
    return encodeWithLibAV("libx264", width, height, count, [bframes](AVCodecContext* context) {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "crf", "10", 0);
        std::string params = "bframes=" + std::to_string(bframes) + ":b-adapt=0:scenecut=0";
        av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
    });
}

// `count` pictures of the scene from libvpx's VP8 encoder, at a quality that keeps the scene
// recognisable, key frames at 0 and half-way. Painted in BT.601: VP8 has no other matrix. Empty when
// libvpx is missing.
Stream encodeVp8(int width, int height, int count) {
    return encodeWithLibAV(
        "libvpx", width, height, count,
        [](AVCodecContext* context) {
            context->bit_rate = int64_t(context->width) * context->height * 30 * 2;
            context->qmin = 0;
            context->qmax = 10;
            av_opt_set(context->priv_data, "deadline", "realtime", 0);
            av_opt_set(context->priv_data, "cpu-used", "8", 0);
            av_opt_set(context->priv_data, "lag-in-frames", "0", 0);
        },
        Matrix::bt601);
}

// Every SPS of an Annex B buffer replaced by the same set without its bitstream restriction.
Bytes withoutRestriction(ByteView buffer) {
    Bytes out;
    for (auto unit : AnnexB::units(buffer)) {
        ByteView bytes = buffer.subspan(unit.begin, unit.size());
        append(out, AnnexB::startCode);
        if (AnnexB::type(buffer, unit) == AnnexB::sequenceParameterSet) {
            auto stripped = SequenceParameterSet::withoutBitstreamRestriction(bytes);
            EXPECT_TRUE(stripped);
            if (stripped)
                append(out, *stripped);
        } else {
            append(out, bytes);
        }
    }
    return out;
}

// The stream as an encoder that leaves the VUI's bitstream restriction out sends it: the config's
// parameter sets and those in front of each key frame rewritten.
Stream withoutRestriction(const Stream& stream) {
    Stream out{withoutRestriction(stream.parameterSets), {}};
    for (const EncodedFrame& frame : stream.frames) {
        out.frames.push_back(frame);
        out.frames.back().payload = withoutRestriction(frame.payload);
    }
    return out;
}

// A small stream with key frames at 0 and 6 for the state tests.
const Stream& shortStream() {
    static const Stream stream = encode(640, 360, 10, scene, {6});
    return stream;
}

struct Published {
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    std::vector<double> times;
    Decoder::Publish sink() {
        return [this](std::shared_ptr<PixelBuffer> picture, double seconds) {
            pictures.push_back(std::move(picture));
            times.push_back(seconds);
        };
    }
};

DecodeResult decodeFrame(Decoder& decoder, const EncodedFrame& frame, int rotation = 0) {
    return decoder.decode(frame.payload, frame.pts, frame.key, rotation);
}

constexpr double recognisable = 38; // dB; a wrong colour matrix gives about 29, swapped planes about 11

} // namespace

TEST(Decoder, RoundTripGivesRecognisablePicturesAtEverySize) {
    struct Case {
        int width, height, frames;
    };
    for (const Case& c : {Case{1280, 720, 6}, Case{1920, 1080, 6}, Case{3840, 2160, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Stream stream = encode(c.width, c.height, c.frames);
        Published published;
        Decoder decoder(published.sink());
        decoder.configure(30, stream.parameterSets);
        for (auto& frame : stream.frames)
            EXPECT_EQ(decodeFrame(decoder, frame), DecodeResult::published);
        ASSERT_EQ(published.pictures.size(), size_t(c.frames));
        auto placement = PictureRenderer::placement(c.width, c.height, 0, 1920, 1080);
        EXPECT_EQ(placement, (PictureRenderer::Placement{0, 0, 1920, 1080}))
            << "every 16:9 size fills the frame";
        for (int i = 0; i < c.frames; ++i) {
            const PixelBuffer& picture = *published.pictures[size_t(i)];
            ASSERT_EQ(picture.width(), Decoder::outputWidth);
            ASSERT_EQ(picture.height(), Decoder::outputHeight);
            EXPECT_GT(psnr(picture, placement, scene, i), recognisable) << "frame " << i;
            // The threshold tells colours apart: the same picture with red and blue exchanged fails it.
            EXPECT_LT(psnr(picture, placement, scene, i, true), recognisable) << "frame " << i;
            EXPECT_DOUBLE_EQ(published.times[size_t(i)], stream.frames[size_t(i)].pts / 1e6);
        }
    }
}

TEST(Decoder, DecodesVp8IntoTheSamePictures) {
    Stream stream = encodeVp8(1280, 720, 8);
    ASSERT_EQ(stream.frames.size(), 8u) << "libavcodec's libvpx encoder";
    ASSERT_TRUE(stream.frames[0].key);
    ASSERT_TRUE(stream.frames[4].key);
    Published published;
    Decoder decoder(published.sink());
    // An H.264 session first: configuring for VP8 replaces it and needs no parameter sets.
    decoder.configure(30, shortStream().parameterSets);
    decoder.configure(Decoder::Codec::vp8, 30);
    EXPECT_EQ(decoder.codec(), Decoder::Codec::vp8);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[1]), DecodeResult::waitingForKey);
    for (auto& frame : stream.frames)
        EXPECT_EQ(decodeFrame(decoder, frame), DecodeResult::published);
    ASSERT_EQ(published.pictures.size(), stream.frames.size());
    auto placement = PictureRenderer::placement(1280, 720, 0, 1920, 1080);
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const PixelBuffer& picture = *published.pictures[i];
        ASSERT_EQ(picture.width(), Decoder::outputWidth);
        EXPECT_GT(psnr(picture, placement, scene, int(i)), recognisable) << "frame " << i;
        EXPECT_LT(psnr(picture, placement, scene, int(i), true), recognisable) << "frame " << i;
        EXPECT_DOUBLE_EQ(published.times[i], stream.frames[i].pts / 1e6);
    }

    // Damage asks for a key frame, and the next one resumes the stream; an H.264 access unit is damage.
    Bytes cut(stream.frames[5].payload.begin(), stream.frames[5].payload.begin() + 4);
    EXPECT_EQ(decoder.decode(cut, 0, false, 0), DecodeResult::needsKeyFrame);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[6]), DecodeResult::waitingForKey);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[4]), DecodeResult::published);
    EXPECT_EQ(decodeFrame(decoder, shortStream().frames[1]), DecodeResult::needsKeyFrame);

    decoder.configure(30, shortStream().parameterSets);
    EXPECT_EQ(decoder.codec(), Decoder::Codec::h264);
    EXPECT_EQ(decodeFrame(decoder, shortStream().frames[0]), DecodeResult::published);
}

TEST(Decoder, PublishesNothingBeforeTheFirstKeyFrame) {
    const Stream& stream = shortStream();
    Published published;
    Decoder decoder(published.sink());
    EXPECT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::dropped) << "not configured yet";
    decoder.configure(30, stream.parameterSets);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::waitingForKey) << i;
    EXPECT_TRUE(published.pictures.empty());
    EXPECT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::published);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[1]), DecodeResult::published);
    EXPECT_EQ(published.pictures.size(), 2u);
}

TEST(Decoder, ASecondConfigurationWaitsForAKeyFrameAgain) {
    const Stream& stream = shortStream();
    Published published;
    Decoder decoder(published.sink());
    decoder.configure(30, stream.parameterSets);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::published);
    decoder.configure(30, stream.parameterSets); // the same sets: still a new start
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::waitingForKey) << i;
    ASSERT_TRUE(stream.frames[6].key);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[6]), DecodeResult::published);
    EXPECT_EQ(decodeFrame(decoder, stream.frames[7]), DecodeResult::published);
    EXPECT_EQ(published.pictures.size(), 5u);
}

TEST(Decoder, RefusesParameterSetsItCannotUse) {
    const Stream& stream = shortStream();
    auto sets = AnnexB::parameterSets(stream.parameterSets).value();
    auto annexB = [](std::initializer_list<Bytes> units) {
        Bytes out;
        for (auto& unit : units) {
            append(out, AnnexB::startCode);
            append(out, unit);
        }
        return out;
    };
    // seq_parameter_set_id 38 (ue(v) 000001 00111): above the 31 an SPS may have.
    const Bytes spsOutOfRange{0x67, 0x42, 0x00, 0x1E, 0x04, 0xFF, 0xFF, 0xFF};
    // pic_parameter_set_id 0, seq_parameter_set_id 1: an SPS that was never given.
    const Bytes ppsOfAnotherSps{0x68, 0xA0, 0x80};
    Bytes shortSps(sets.sps.begin(), sets.sps.begin() + 3);
    struct Case {
        const char* name;
        Bytes parameterSets;
    };
    const Case cases[] = {
        {"empty", {}},
        {"SPS only", annexB({sets.sps})},
        {"PPS only", annexB({sets.pps})},
        {"SPS cut after its profile bytes", annexB({shortSps, sets.pps})},
        {"SPS with an id out of range", annexB({spsOutOfRange, sets.pps})},
        {"PPS naming an SPS that is not there", annexB({sets.sps, ppsOfAnotherSps})},
    };
    Published published;
    Decoder decoder(published.sink());
    for (const Case& c : cases) {
        decoder.configure(30, stream.parameterSets);
        EXPECT_EQ(errorOf<Decoder::Failure>([&] { decoder.configure(30, c.parameterSets); }),
                  Decoder::Failure::badParameterSets)
            << c.name;
        EXPECT_FALSE(decoder.configured()) << c.name << ": the old session is gone too";
        EXPECT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::dropped) << c.name;
    }
    EXPECT_TRUE(published.pictures.empty());
    decoder.configure(30, annexB({sets.sps, sets.pps}));
    EXPECT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::published);
}

TEST(Decoder, AnAccessUnitOfOnlyParameterSetsPublishesNothing) {
    const Stream& stream = shortStream();
    Published published;
    Decoder decoder(published.sink());
    decoder.configure(30, stream.parameterSets);
    EXPECT_EQ(decoder.decode(stream.parameterSets, 0, true, 0), DecodeResult::dropped);
    EXPECT_TRUE(published.pictures.empty());
    EXPECT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::published);
}

TEST(Decoder, DamagedFramesDoNotStopTheStream) {
    const Stream& stream = shortStream();
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool detected; // libavcodec reports it; damage inside slice data it cannot see with slice threads
    };
    auto randomFrom = [](size_t offset) {
        return [offset](Bytes& b) {
            std::mt19937 random{static_cast<unsigned>(offset)};
            for (size_t i = offset; i < b.size(); ++i)
                b[i] = uint8_t(random());
        };
    };
    const Case cases[] = {
        {"all but the first bytes random", randomFrom(10), false},
        {"cut to its first bytes", [](Bytes& b) { b.resize(8); }, true},
        {"everything after the unit header 0xFF", [](Bytes& b) { std::fill(b.begin() + 5, b.end(), 0xFF); },
         true},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, false},
        {"last two thirds random", [randomFrom](Bytes& b) { randomFrom(b.size() / 3)(b); }, false},
    };
    for (const Case& c : cases) {
        Published published;
        Decoder decoder(published.sink());
        decoder.configure(30, stream.parameterSets);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::published) << c.name;
        EncodedFrame damaged = stream.frames[3];
        c.damage(damaged.payload);
        DecodeResult shown = decodeFrame(decoder, damaged);
        if (c.detected) {
            EXPECT_EQ(shown, DecodeResult::needsKeyFrame) << c.name;
            EXPECT_TRUE(decoder.waitingForKey()) << c.name;
            EXPECT_EQ(decodeFrame(decoder, stream.frames[4]), DecodeResult::waitingForKey)
                << c.name << ": waits for the key frame";
            EXPECT_EQ(decodeFrame(decoder, stream.frames[5]), DecodeResult::waitingForKey) << c.name;
        }
        EXPECT_EQ(decodeFrame(decoder, stream.frames[6]), DecodeResult::published)
            << c.name << ": the key frame starts over";
        EXPECT_EQ(decodeFrame(decoder, stream.frames[7]), DecodeResult::published) << c.name;
    }
}

// Where the picture lands and which way up it is, with a red marker top left and a blue one top right
// (a turn and a mirror image put them in different places).
TEST(Decoder, TurnsFitsAndCentresThePicture) {
    struct Case {
        int width, height, rotation;
        PictureRenderer::Placement placement;
        double redU, redV, blueU, blueV; // marker centres in the placed rectangle, 0...1
    };
    const Case cases[] = {
        {1280, 720, 0, {0, 0, 1920, 1080}, 0.1, 0.1, 0.9, 0.1},
        {1920, 1080, 90, {656, 0, 608, 1080}, 0.9, 0.1, 0.9, 0.9}, // 607.5 wide, centred
        {1920, 1080, 180, {0, 0, 1920, 1080}, 0.9, 0.9, 0.1, 0.9},
        {1920, 1080, 270, {656, 0, 608, 1080}, 0.1, 0.9, 0.1, 0.1},
        {3840, 2160, 0, {0, 0, 1920, 1080}, 0.1, 0.1, 0.9, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " turned " << c.rotation);
        Stream stream = encode(c.width, c.height, 1, markers);
        Published published;
        Decoder decoder(published.sink());
        decoder.configure(30, stream.parameterSets);
        ASSERT_EQ(decodeFrame(decoder, stream.frames[0], c.rotation), DecodeResult::published);
        const PixelBuffer& out = *published.pictures.at(0);
        auto p = PictureRenderer::placement(c.width, c.height, c.rotation, 1920, 1080);
        EXPECT_EQ(p, c.placement);

        double red[3] = {}, blue[3] = {}; // sums of u, v and the count
        int outsideNotBlack = 0, insideBlack = 0;
        for (int y = 0; y < out.height(); y += 2)
            for (int x = 0; x < out.width(); x += 2) {
                Pixel px = pixelAt(out, x, y);
                bool inside = x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
                if (!inside) {
                    outsideNotBlack += !isBlack(px);
                    continue;
                }
                insideBlack += isBlack(px);
                double u = (x - p.x + 0.5) / p.width, v = (y - p.y + 0.5) / p.height;
                double* sum = px.r > 160 && px.g < 90 && px.b < 90   ? red
                              : px.b > 160 && px.r < 90 && px.g < 90 ? blue
                                                                     : nullptr;
                if (sum) {
                    sum[0] += u;
                    sum[1] += v;
                    sum[2] += 1;
                }
            }
        EXPECT_EQ(outsideNotBlack, 0) << "bars are black";
        EXPECT_EQ(insideBlack, 0) << "the picture covers its rectangle";
        ASSERT_GT(red[2], 0);
        ASSERT_GT(blue[2], 0);
        EXPECT_NEAR(red[0] / red[2], c.redU, 0.02);
        EXPECT_NEAR(red[1] / red[2], c.redV, 0.02);
        EXPECT_NEAR(blue[0] / blue[2], c.blueU, 0.02);
        EXPECT_NEAR(blue[1] / blue[2], c.blueV, 0.02);
        // About 4 % of the picture each (a fifth of each side), whatever the turn.
        double area = double(p.width) * p.height / 4;
        EXPECT_NEAR(red[2] / area, 0.04, 0.005);
        EXPECT_NEAR(blue[2] / area, 0.04, 0.005);
    }
}

TEST(Decoder, PublishesThePresentationTimeInSeconds) {
    const Stream& stream = shortStream();
    Published published;
    Decoder decoder(published.sink());
    decoder.configure(30, stream.parameterSets);
    ASSERT_EQ(decoder.decode(stream.frames[0].payload, 1'500'000, true, 0), DecodeResult::published);
    EXPECT_EQ(published.times.at(0), 1.5);
    EXPECT_EQ(published.pictures.at(0)->presentationTime, 1.5);
}

// A stream that reorders leaves in display order, each picture with its own time: whether its SPS
// states the reorder depth (libx264 does) or not (the sets rewritten without it, and our encoder's
// test B-frames); one without B-frames (our phone's stream among them) shows every picture as its
// packet arrives.
TEST(Decoder, ShowsPicturesInDisplayOrder) {
    constexpr int count = 16;
    enum class Source { x264, x264Unstated, testSender };
    struct Case {
        Source source;
        int bframes;
    };
    const Case cases[] = {{Source::x264, 0},         {Source::x264, 1},         {Source::x264, 2},
                          {Source::x264Unstated, 1}, {Source::x264Unstated, 2}, {Source::x264Unstated, 3},
                          {Source::testSender, 0},   {Source::testSender, 2}};
    for (Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.bframes << " B-frames from "
                                        << (c.source == Source::testSender ? "the test sender"
                                            : c.source == Source::x264     ? "libx264"
                                                                           : "libx264, depth unstated"));
        Stream stream;
        if (c.source == Source::testSender) {
            // Our own encoder as a test sender runs it: one configuration, its sets in every key frame.
            H264Encoder encoder(640, 360, 30, 640 * 360 * 4, 1e9, c.bframes);
            Recording recording;
            recording.attach(encoder);
            YuvPicture p(640, 360);
            for (int i = 0; i < count; ++i) {
                paint(p, scene, i);
                if (i == count / 2)
                    encoder.requestKeyFrame();
                EXPECT_TRUE(encoder.encode(p, i / 30.0, 0));
            }
            encoder.close();
            ASSERT_EQ(recording.configs.size(), 1u);
            stream = {parameterSetsOf(recording.configs.at(0)), recording.takeFrames()};
            int keys = 0;
            for (const EncodedFrame& frame : stream.frames)
                if (frame.key) {
                    ++keys;
                    auto inBand = AnnexB::parameterSets(frame.payload);
                    ASSERT_TRUE(inBand);
                    EXPECT_EQ(*inBand, *AnnexB::parameterSets(stream.parameterSets))
                        << "the same sets in band";
                }
            EXPECT_EQ(keys, 2);
        } else {
            stream = encodeWithBFrames(640, 360, count, c.bframes);
            if (stream.frames.empty())
                GTEST_SKIP() << "libavcodec has no libx264 encoder";
            if (c.source == Source::x264Unstated)
                stream = withoutRestriction(stream);
        }
        ASSERT_EQ(stream.frames.size(), size_t(count));
        bool reordered = false;
        for (size_t i = 1; i < stream.frames.size(); ++i)
            reordered |= stream.frames[i].pts < stream.frames[i - 1].pts;
        ASSERT_EQ(reordered, c.bframes > 0) << "the encoder made the stream asked for";
        auto sets = AnnexB::parameterSets(stream.parameterSets);
        ASSERT_TRUE(sets);
        auto sps = SequenceParameterSet::parse(sets->sps);
        ASSERT_TRUE(sps);
        // Our encoder states its depth of 0 unless it runs as a test sender with B-frames.
        EXPECT_EQ(sps->bitstreamRestriction, c.source == Source::x264 || c.bframes == 0);
        EXPECT_EQ(sps->mayReorder(), c.bframes > 0);

        Published published;
        Decoder decoder(published.sink());
        decoder.configure(30, stream.parameterSets);
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            DecodeResult result = decodeFrame(decoder, stream.frames[i]);
            if (c.bframes == 0)
                EXPECT_EQ(result, DecodeResult::published) << "frame " << i;
            else
                EXPECT_TRUE(result == DecodeResult::published || result == DecodeResult::dropped) << i;
        }
        // Held back at the end: as many as the depth. A codec told no depth learns it from the first
        // pictures that come out of order, and may drop one of them on the way.
        size_t lost = sps->bitstreamRestriction ? 0 : 1;
        ASSERT_GE(published.pictures.size() + size_t(c.bframes) + lost, size_t(count));
        auto placement = PictureRenderer::placement(640, 360, 0, 1920, 1080);
        int64_t last = -1;
        for (size_t i = 0; i < published.pictures.size(); ++i) {
            // Display order: times only go forward, and each picture is the one painted for its time.
            int64_t index = std::llround(published.times[i] * 30);
            EXPECT_GT(index, last) << "picture " << i << " shown after picture " << last;
            last = index;
            EXPECT_EQ(published.pictures[i]->presentationTime, published.times[i]);
            EXPECT_GT(psnr(*published.pictures[i], placement, scene, int(index)), recognisable)
                << "picture " << i;
        }
    }
}

TEST(Decoder, ResetEndsTheSession) {
    const Stream& stream = shortStream();
    Published published;
    Decoder decoder(published.sink());
    decoder.configure(30, stream.parameterSets);
    ASSERT_EQ(decodeFrame(decoder, stream.frames[0]), DecodeResult::published);
    decoder.reset();
    EXPECT_FALSE(decoder.configured());
    EXPECT_EQ(decodeFrame(decoder, stream.frames[6]), DecodeResult::dropped);
}

// Once warm, decoding and rendering reuse every picture-sized buffer: no buffer beyond those still
// held, and no fresh pages (a new 1080p BGRA buffer alone would fault in about 2000 of them).
TEST(Decoder, ReusesItsPicturesOnceWarm) {
    Stream stream = encode(1920, 1080, 14);
    std::set<uint64_t> ids;
    std::vector<std::shared_ptr<PixelBuffer>> held; // a consumer that keeps the last two, like a queue
    Decoder decoder([&](std::shared_ptr<PixelBuffer> picture, double) {
        ids.insert(picture->id());
        held.push_back(std::move(picture));
        if (held.size() > 2)
            held.erase(held.begin());
    });
    decoder.configure(30, stream.parameterSets);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::published);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 6; i < 14; ++i)
        ASSERT_EQ(decodeFrame(decoder, stream.frames[size_t(i)]), DecodeResult::published);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LE(ids.size(), 3u) << "two held and one being drawn";
#if !defined(__SANITIZE_ADDRESS__) &&                                                                        \
    !defined(__SANITIZE_THREAD__) // their allocators never reuse warm memory
    double faultsPerFrame = double(after.ru_minflt - before.ru_minflt) / 8;
    EXPECT_LT(faultsPerFrame, 200) << "fresh pages per frame";
#endif
}
