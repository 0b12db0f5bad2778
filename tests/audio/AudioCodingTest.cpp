/*
 * Runs sines through the real AudioEncoder and AudioDecoder and judges the sound that comes out by
 * pitch, level and length. encodedSine makes the packets; each test feeds them to fresh decoders,
 * telling decode() how many packets were lost before the one it is given. Decoded samples are
 * appended to one vector, so its size shows whether gaps were filled. The last two tests cover
 * broken packets and frames of the wrong size.
 */
#include "TavloCore/audio/AudioDecoder.h"
#include "TavloCore/audio/AudioEncoder.h"
#include "TavloCore/audio/AudioError.h"
#include "TavloCore/audio/AudioFormat.h"
#include "support/ToneMeter.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::dominantFrequency;
using test::levelDb;
using test::sine;

constexpr int rate = AudioFormat::sampleRate;
constexpr size_t frame = AudioFormat::frameSamples;

// Packets of `frames` 20 ms frames of a sine.
std::vector<Bytes> encodedSine(double frequency, double amplitude, int frames) {
    // One encoder serves the whole run and each frame starts at sample i * frame, so the sine
    // continues without a jump between packets.
    AudioEncoder encoder;
    std::vector<Bytes> packets;
    for (int i = 0; i < frames; ++i)
        packets.push_back(encoder.encode(sine(frequency, amplitude, rate, frame, size_t(i) * frame)));
    return packets;
}

// The decoder's first frames carry the coder's start-up; what follows is the steady sound.
std::span<const float> steady(const std::vector<float>& samples) {
    // Skips 10 frames, 200 ms. The span only points into `samples`, which must outlive it and hold
    // at least those 10 frames.
    return std::span(samples).subspan(10 * frame);
}

TEST(AudioCoding, AToneComesBackAtItsFrequencyAndWithin1DbOfItsLevel) {
    struct Case {
        double frequency;
        double amplitude;
    };
    const Case cases[] = {{1'000, 0.5}, {440, 0.25}, {3'000, 0.5}, {1'000, 0.05}};
    for (const Case& c : cases) {
        AudioDecoder decoder;
        std::vector<float> decoded;
        for (const Bytes& packet : encodedSine(c.frequency, c.amplitude, 50)) {
            // bitrate / 8 / 50 is the average number of bytes for a 20 ms frame; a single packet
            // may take twice that.
            EXPECT_LE(packet.size(), AudioEncoder::bitrate / 8 / 50 * 2) << c.frequency;
            decoder.decode(packet, 0, decoded);
        }
        ASSERT_EQ(decoded.size(), 50 * frame);
        EXPECT_NEAR(dominantFrequency(steady(decoded), rate), c.frequency, 10) << c.frequency;
        // Measured over 40 frames, as many as steady() leaves of the 50.
        const double source = levelDb(sine(c.frequency, c.amplitude, rate, 40 * frame));
        EXPECT_NEAR(levelDb(steady(decoded)), source, 1.0) << c.frequency << " Hz at " << c.amplitude;
    }
}

TEST(AudioCoding, MissingPacketsAreFilledInSoTheSoundKeepsItsPace) {
    struct Case {
        int lost;
        size_t filled; // frames put in their place
    };
    const Case cases[] = {{1, 1},
                          {3, 3},
                          {AudioDecoder::maxLost, AudioDecoder::maxLost},
                          {AudioDecoder::maxLost + 40, AudioDecoder::maxLost},
                          {-2, 0}};
    const std::vector<Bytes> packets = encodedSine(1'000, 0.5, 40);
    for (const Case& c : cases) {
        AudioDecoder decoder;
        std::vector<float> decoded;
        for (int i = 0; i < 20; ++i)
            decoder.decode(packets[size_t(i)], 0, decoded);
        const size_t before = decoded.size();
        decoder.decode(packets[30], c.lost, decoded);
        // The filled frames plus the packet's own: 3 lost give 4 frames. Above maxLost the filling
        // stops at the cap, and a negative count adds nothing.
        EXPECT_EQ(decoded.size() - before, (c.filled + 1) * frame) << c.lost;
    }
}

// Concealment alone would only guess on from the frames before (a residue of 30 to 45 % of the frame's
// energy for these tones); the redundancy in the next packet gives back nearly the frame itself.
TEST(AudioCoding, OneLostPacketIsRebuiltFromTheNextOnesRedundancy) {
    for (double frequency : {1'000.0, 440.0}) {
        const std::vector<Bytes> packets = encodedSine(frequency, 0.5, 40);
        AudioDecoder whole, gapped;
        std::vector<float> expected, decoded;
        for (int i = 0; i < 40; ++i) {
            whole.decode(packets[size_t(i)], 0, expected);
            // Packet 25 is withheld and packet 26 reports one loss, so that call yields two frames
            // and both outputs stay aligned sample by sample.
            if (i != 25)
                gapped.decode(packets[size_t(i)], i == 26 ? 1 : 0, decoded);
        }
        ASSERT_EQ(decoded.size(), expected.size());
        double residue = 0, energy = 0;
        // Only the rebuilt frame is compared, and with the gapless decoder's output instead of the
        // source sine, so ordinary coding loss does not count.
        for (size_t i = 25 * frame; i < 26 * frame; ++i) {
            residue += double(expected[i] - decoded[i]) * (expected[i] - decoded[i]);
            energy += double(expected[i]) * expected[i];
        }
        EXPECT_LT(residue / energy, 0.05) << frequency;
    }
}

TEST(AudioCoding, APacketThatDoesNotDecodeIsConcealed) {
    const Bytes broken[] = {Bytes{0xff}, Bytes{}, Bytes(1275, 0xff)};
    for (const Bytes& packet : broken) {
        AudioDecoder decoder;
        std::vector<float> decoded;
        decoder.decode(packet, 0, decoded);
        decoder.decode(packet, 2, decoded);
        // One frame for the first call, then two lost plus the broken packet itself: 1 + 3 = 4.
        EXPECT_EQ(decoded.size(), 4 * frame) << packet.size();
    }
}

TEST(AudioCoding, TheEncoderTakesOnly20MsFrames) {
    AudioEncoder encoder;
    for (size_t size : {size_t(0), frame - 1, frame + 1, 2 * frame}) {
        const std::vector<float> samples(size);
        try {
            encoder.encode(samples);
            // Reached only if encode() did not throw.
            ADD_FAILURE() << size << " samples encoded";
        } catch (const Error<AudioError>& e) {
            EXPECT_EQ(e.value, AudioError::wrongFrameSize) << size;
        }
    }
}

} // namespace
} // namespace tavlo
