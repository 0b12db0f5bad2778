#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "VideoSupport.h"
#include "support/ErrorOf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace tavlo;
using namespace tavlo::test;

namespace {

// These tests judge key frames, configurations and rates, not the time budget: on a loaded machine a
// picture may take longer than its frame period, and the switch to CAVLC would add a configuration
// and a key frame the test did not ask for.
constexpr double noBudget = H264Encoder::noBudget;

// Every unit of a payload behind the 4-byte start code, nothing before the first.
bool onlyLongStartCodes(const Bytes& payload) {
    auto units = AnnexB::units(payload);
    if (units.empty() || units.front().begin != 4)
        return false;
    for (auto unit : units)
        if (unit.begin < 4 || !std::equal(payload.begin() + ptrdiff_t(unit.begin) - 4,
                                          payload.begin() + ptrdiff_t(unit.begin), AnnexB::startCode))
            return false;
    return true;
}

bool hasType(const Bytes& payload, uint8_t type) {
    for (auto unit : AnnexB::units(payload))
        if (AnnexB::type(payload, unit) == type)
            return true;
    return false;
}

// Pictures that cost bits: a picture under fresh noise each time, so that the rate control always has
// more detail than bits. The noise comes from one table read at a different offset per picture.
void addNoise(const YuvPicture& base, YuvPicture& out, unsigned index) {
    static const std::vector<int8_t> table = [] {
        std::mt19937 random(3);
        std::vector<int8_t> t(1 << 20);
        for (auto& v : t)
            v = int8_t(int(random() % 41) - 20);
        return t;
    }();
    size_t at = size_t(index) * 7919;
    for (int plane = 0; plane < YuvPicture::planeCount; ++plane)
        for (int y = 0; y < base.planeHeight(plane); ++y) {
            const uint8_t* in = base.plane(plane) + size_t(y) * base.stride(plane);
            uint8_t* row = out.plane(plane) + size_t(y) * out.stride(plane);
            for (int x = 0; x < base.planeWidth(plane); ++x, ++at)
                row[x] =
                    uint8_t(std::clamp(int(in[x]) + (plane == 0 ? table[at % table.size()] : 0), 16, 235));
        }
}

struct Encoded {
    std::vector<Bytes> configs;
    std::vector<EncodedFrame> frames;
};

// Encodes `count` scene pictures 1/fps apart; `before(i)` runs before picture i is submitted.
Encoded encodeScene(H264Encoder& encoder, int count, const std::function<void(int)>& before = {}) {
    Recording recording;
    recording.attach(encoder);
    YuvPicture p(encoder.width(), encoder.height());
    for (int i = 0; i < count; ++i) {
        paint(p, scene, i);
        if (before)
            before(i);
        EXPECT_TRUE(encoder.encode(p, double(i) / encoder.fps(), 0));
    }
    encoder.finish();
    return {recording.configs, recording.takeFrames()};
}

} // namespace

TEST(H264Encoder, FirstFrameIsAKeyFrameAfterOneConfigurationWithTheSetsInFront) {
    H264Encoder encoder(1280, 720, 30, 4'000'000, noBudget);
    auto out = encodeScene(encoder, 8);
    ASSERT_EQ(out.frames.size(), 8u);
    ASSERT_EQ(out.configs.size(), 1u) << "unchanged parameter sets give no second configuration";

    const Bytes& config = out.configs[0];
    ASSERT_GT(config.size(), WireRecord::configHeaderSize);
    EXPECT_EQ(BigEndian::read32(config.data()), 1280u);
    EXPECT_EQ(BigEndian::read32(config.data() + 4), 720u);
    EXPECT_EQ(BigEndian::read32(config.data() + 8), 30u);
    Bytes sets = parameterSetsOf(config);
    auto parsed = AnnexB::parameterSets(sets);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sps[1], 100) << "profile_idc: High";
    // In index order, each behind a 4-byte start code: exactly SPS then PPS.
    Bytes expected(AnnexB::startCode, AnnexB::startCode + 4);
    append(expected, parsed->sps);
    append(expected, AnnexB::startCode);
    append(expected, parsed->pps);
    EXPECT_EQ(sets, expected);

    const auto& first = out.frames[0];
    EXPECT_EQ(first.configsBefore, 1u);
    EXPECT_TRUE(first.key);
    ASSERT_GT(first.payload.size(), sets.size());
    EXPECT_TRUE(std::equal(sets.begin(), sets.end(), first.payload.begin()))
        << "a key frame starts with 00 00 00 01 and the SPS, then the PPS";
    EXPECT_TRUE(AnnexB::hasIDR(first.payload));
    for (size_t i = 1; i < out.frames.size(); ++i) {
        const auto& frame = out.frames[i];
        EXPECT_FALSE(frame.key) << i;
        EXPECT_FALSE(hasType(frame.payload, AnnexB::sequenceParameterSet)) << i;
        EXPECT_FALSE(hasType(frame.payload, AnnexB::pictureParameterSet)) << i;
    }
    for (const auto& frame : out.frames)
        EXPECT_TRUE(onlyLongStartCodes(frame.payload)) << "the codec's 3-byte codes are rewritten";
}

TEST(H264Encoder, ForcedKeyFrameArrivesOnTheRequestedPicture) {
    H264Encoder encoder(1280, 720, 30, 4'000'000, noBudget);
    auto out = encodeScene(encoder, 12, [&](int i) {
        if (i == 5)
            encoder.requestKeyFrame();
    });
    ASSERT_EQ(out.frames.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out.frames[size_t(i)].key, i == 0 || i == 5) << i;
    EXPECT_EQ(out.configs.size(), 1u);
    const Bytes sets = parameterSetsOf(out.configs[0]);
    EXPECT_TRUE(std::equal(sets.begin(), sets.end(), out.frames[5].payload.begin()));
}

TEST(H264Encoder, KeyFrameAtLeastEverySecond) {
    struct Case {
        int fps;
        double interval; // seconds between pictures
        std::vector<int> keys;
    };
    // By count at the configured rate, and by time when the camera delivers fewer pictures.
    for (const Case& c : {Case{10, 0.1, {0, 10, 20}}, Case{30, 0.1, {0, 10, 20}}}) {
        H264Encoder encoder(640, 360, c.fps, 1'000'000, noBudget);
        Recording recording;
        recording.attach(encoder);
        YuvPicture p = picture(640, 360, scene, 0);
        for (int i = 0; i < 25; ++i) {
            paint(p, scene, i);
            ASSERT_TRUE(encoder.encode(p, i * c.interval, 0));
        }
        std::vector<int> keys;
        auto frames = recording.takeFrames();
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].key)
                keys.push_back(int(i));
        EXPECT_EQ(keys, c.keys) << "fps " << c.fps;
    }
}

TEST(H264Encoder, TimesBecomeMicrosecondsAndRotationPassesThrough) {
    struct Case {
        double time;
        int64_t pts;
        int degrees;
    };
    H264Encoder encoder(640, 360, 30, 1'000'000, noBudget);
    Recording recording;
    recording.attach(encoder);
    YuvPicture p = picture(640, 360, scene, 0);
    const Case cases[] = {{-0.5, 0, 90}, {0, 0, 0}, {1.5, 1'500'000, 180}, {2.0000015, 2'000'001, 270}};
    for (const Case& c : cases)
        ASSERT_TRUE(encoder.encode(p, c.time, c.degrees));
    auto frames = recording.takeFrames();
    ASSERT_EQ(frames.size(), std::size(cases));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, cases[i].pts) << cases[i].time;
        EXPECT_EQ(frames[i].clockwiseDegrees, cases[i].degrees);
    }
}

TEST(H264Encoder, BitrateChangeTakesEffectOnTheRunningEncoder) {
    H264Encoder encoder(640, 360, 30, 4'000'000, noBudget);
    Recording recording;
    recording.attach(encoder);
    const YuvPicture base = picture(640, 360, scene, 0);
    YuvPicture p(640, 360);
    int n = 0;
    // Mean bytes a picture over the last 30 of `count` noisy pictures, once the codec has settled.
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i, ++n) {
            addNoise(base, p, unsigned(n));
            EXPECT_TRUE(encoder.encode(p, n / 30.0, 0));
        }
        auto frames = recording.takeFrames();
        size_t sum = 0;
        for (size_t i = frames.size() - 30; i < frames.size(); ++i)
            sum += frames[i].payload.size();
        return double(sum) / 30;
    };
    auto perPicture = [](int bitrate) { return bitrate / 8.0 / 30; };
    double first = run(45);
    encoder.setBitrate(500'000);
    EXPECT_EQ(encoder.bitrate(), 500'000);
    double lowered = run(45);
    encoder.setBitrate(2'000'000);
    double raised = run(45);
    EXPECT_NEAR(first, perPicture(4'000'000), perPicture(4'000'000) * 0.3);
    EXPECT_NEAR(lowered, perPicture(500'000), perPicture(500'000) * 0.3);
    EXPECT_NEAR(raised, perPicture(2'000'000), perPicture(2'000'000) * 0.3);
}

TEST(H264Encoder, DataRateLimitIsOneAndAHalfTimesTheBitrateInBytesPerSecond) {
    EXPECT_EQ(H264Encoder::dataRateLimit(8'000'000), 1'500'000);
    EXPECT_EQ(H264Encoder::dataRateLimit(40'000'000), 7'500'000);
    EXPECT_EQ(H264Encoder::dataRateLimit(800'001), 150'000); // truncated toward zero

    // And the codec keeps it: no second of pictures carries more, key frames included.
    const int bitrate = 1'000'000;
    H264Encoder encoder(640, 360, 30, bitrate, noBudget);
    Recording recording;
    recording.attach(encoder);
    const YuvPicture base = picture(640, 360, scene, 0);
    YuvPicture p(640, 360);
    for (int i = 0; i < 60; ++i) {
        addNoise(base, p, unsigned(i));
        if (i % 15 == 0)
            encoder.requestKeyFrame();
        ASSERT_TRUE(encoder.encode(p, i / 30.0, 0));
    }
    auto frames = recording.takeFrames();
    ASSERT_EQ(frames.size(), 60u);
    size_t worst = 0;
    for (size_t start = 0; start + 30 <= frames.size(); ++start) {
        size_t window = 0;
        for (size_t i = start; i < start + 30; ++i)
            window += frames[i].payload.size();
        worst = std::max(worst, window);
    }
    EXPECT_LE(int64_t(worst), H264Encoder::dataRateLimit(bitrate));
}

TEST(H264Encoder, CloseEndsEncodingAndLaterCallsChangeNothing) {
    H264Encoder encoder(640, 360, 30, 1'000'000, noBudget);
    Recording recording;
    recording.attach(encoder);
    YuvPicture p = picture(640, 360, scene, 0);
    ASSERT_TRUE(encoder.encode(p, 0, 0));
    encoder.setBitrate(1'000'000); // the current value: nothing to change
    EXPECT_EQ(encoder.bitrate(), 1'000'000);
    encoder.close();
    EXPECT_FALSE(encoder.encode(p, 0.1, 0));
    encoder.setBitrate(2'000'000);
    EXPECT_EQ(encoder.bitrate(), 1'000'000);
    encoder.requestKeyFrame();
    encoder.finish();
    encoder.close();
    EXPECT_EQ(recording.takeFrames().size(), 1u);
}

TEST(H264Encoder, RefusesPicturesOfAnotherSize) {
    H264Encoder encoder(640, 360, 30, 1'000'000, noBudget);
    EXPECT_FALSE(encoder.encode(YuvPicture(1280, 720), 0, 0));
    EXPECT_TRUE(encoder.encode(picture(640, 360, scene, 0), 0, 0));
}

TEST(H264Encoder, CannotStartWithValuesTheCodecRefuses) {
    struct Case {
        int width, height, fps, bitrate;
    };
    for (const Case& c :
         {Case{0, 720, 30, 1'000'000}, Case{1280, -2, 30, 1'000'000}, Case{1281, 720, 30, 1'000'000},
          Case{1280, 720, 0, 1'000'000}, Case{1280, 720, 30, 0}})
        EXPECT_EQ(errorOf<H264Encoder::Failure>([&] { H264Encoder(c.width, c.height, c.fps, c.bitrate); }),
                  H264Encoder::Failure::cannotStart)
            << c.width << "x" << c.height << " " << c.fps << " fps " << c.bitrate;
}

// Owners call from several threads: the capture thread encodes while the stream server changes the
// bitrate, asks for key frames and finally closes. Under ThreadSanitizer this shows the locking.
TEST(H264Encoder, CallsFromSeveralThreads) {
    H264Encoder encoder(640, 360, 30, 2'000'000, noBudget);
    std::atomic<int> frames{0}, afterClose{0};
    std::atomic<bool> closed{false};
    encoder.onFrame = [&](Bytes, int64_t, bool, int) {
        frames++;
        if (closed)
            afterClose++;
    };
    std::atomic<bool> stop{false};
    std::thread server([&] {
        for (int i = 0; !stop; ++i) {
            encoder.setBitrate(1'000'000 + (i % 5) * 250'000);
            if (i % 7 == 0)
                encoder.requestKeyFrame();
            std::this_thread::yield();
        }
    });
    YuvPicture p = picture(640, 360, scene, 0);
    int accepted = 0;
    std::thread capture([&] {
        for (int i = 0; i < 200; ++i)
            if (encoder.encode(p, i / 30.0, 0))
                ++accepted;
    });
    while (frames < 20)
        std::this_thread::yield();
    encoder.close(); // while the capture thread is still submitting
    closed = true;
    capture.join();
    stop = true;
    server.join();
    EXPECT_GE(accepted, 20);
    EXPECT_LT(accepted, 200);
    EXPECT_EQ(frames.load(), accepted) << "every accepted picture was reported before close returned";
    EXPECT_EQ(afterClose.load(), 0);
}

// entropy_coding_mode_flag of a picture parameter set given in Annex B, ids 0 and 0: after the NAL header
// come pic_parameter_set_id and seq_parameter_set_id as ue(v) "1" each, then the flag.
bool cabacOf(const Bytes& config) {
    auto sets = AnnexB::parameterSets(ByteView(config).subspan(WireRecord::configHeaderSize));
    return sets && sets->pps.size() > 1 && (sets->pps[1] & 0x20);
}

TEST(H264Encoder, EntropyCodingFollowsTheTimeBudget) {
    struct Case {
        const char* name;
        double budgetShare;
        H264Encoder::EntropyCoding coding;
        size_t configs;
    };
    const Case cases[] = {
        {"every picture fits", 1e9, H264Encoder::EntropyCoding::cabac, 1},
        {"no picture fits", 1e-9, H264Encoder::EntropyCoding::cavlc, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H264Encoder encoder(640, 360, 30, 1'000'000, c.budgetShare);
        Encoded out = encodeScene(encoder, 3 * H264Encoder::judgeAfter);
        EXPECT_EQ(encoder.entropyCoding(), c.coding);
        ASSERT_EQ(out.configs.size(), c.configs);
        EXPECT_TRUE(cabacOf(out.configs.front())) << "it starts with CABAC";
        if (c.configs < 2)
            continue;
        EXPECT_FALSE(cabacOf(out.configs.back()));
        EXPECT_EQ(out.frames.size(), size_t(3 * H264Encoder::judgeAfter))
            << "no picture is lost in the change";

        // The first picture of the new codec is a key frame, and a decoder that takes the new
        // configuration, as the receiver does, shows every picture of both parts.
        Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
        size_t configured = 0;
        for (const EncodedFrame& frame : out.frames) {
            if (frame.configsBefore != configured) {
                configured = frame.configsBefore;
                EXPECT_TRUE(frame.key) << "first picture after the new configuration";
                decoder.configure(
                    30, ByteView(out.configs[configured - 1]).subspan(WireRecord::configHeaderSize));
            }
            EXPECT_EQ(decoder.decode(frame.payload, frame.pts, frame.key, 0), DecodeResult::published);
        }
    }
}

TEST(H264Encoder, CloseFromInsideTheFrameCallback) {
    H264Encoder encoder(640, 360, 30, 1'000'000, noBudget);
    int frames = 0;
    encoder.onFrame = [&](Bytes, int64_t, bool, int) {
        ++frames;
        encoder.finish(); // must not wait for the call it runs in
        encoder.close();
    };
    YuvPicture p = picture(640, 360, scene, 0);
    EXPECT_TRUE(encoder.encode(p, 0, 0));
    EXPECT_FALSE(encoder.encode(p, 0.1, 0));
    EXPECT_EQ(frames, 1);
}
