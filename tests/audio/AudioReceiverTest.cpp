#include "TavloCore/receiver/AudioReceiver.h"

#include "TavloCore/audio/AudioEncoder.h"
#include "TavloCore/audio/AudioFormat.h"
#include "support/ToneMeter.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

constexpr size_t frame = AudioFormat::frameSamples;

// The capture times of the packets that arrive, and how many frames of samples each gives: the gaps
// are filled in, a time that goes back or far ahead starts afresh without filling.
TEST(AudioReceiver, GapsBetweenCaptureTimesAreFilledSoTheSoundKeepsThePhonesPace) {
    struct Case {
        const char* what;
        std::vector<int64_t> captureUs;
        std::vector<size_t> frames;
    };
    const Case cases[] = {
        {"every packet", {0, 20'000, 40'000, 60'000}, {1, 1, 1, 1}},
        {"one lost", {0, 20'000, 60'000}, {1, 1, 2}},
        {"three lost, the phone's clock a little off", {100, 20'050, 99'900}, {1, 1, 4}},
        {"a time that goes back", {500'000, 520'000, 20'000, 40'000}, {1, 1, 1, 1}},
        {"the same time again", {0, 0}, {1, 1}},
        {"more than a second ahead", {0, 1'500'000, 1'520'000}, {1, 1, 1}},
    };
    AudioEncoder encoder;
    const Bytes packet = encoder.encode(test::sine(1'000, 0.5, AudioFormat::sampleRate, frame));
    for (const Case& c : cases) {
        std::vector<size_t> frames;
        AudioReceiver receiver(
            [&](std::span<const float> samples) { frames.push_back(samples.size() / frame); });
        for (int64_t at : c.captureUs)
            receiver.receive(at, packet);
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

} // namespace
} // namespace tavlo
