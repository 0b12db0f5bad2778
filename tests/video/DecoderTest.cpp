#include "TavloCore/receiver/Decoder.h"

#include "TavloCore/protocol/AnnexB.h"
#include "VideoSupport.h"
#include "support/ErrorOf.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <set>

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
