/*
 * Plays a WAV file as if it were a microphone. The constructor reads the whole file and samples()
 * turns it into mono floats, so an unusable file fails there and not during capture. read() then
 * paces itself, notes the monotonic clock and copies the next samples, with next_ carrying the
 * position from one frame to the next.
 */
#include "phone/WavFileSource.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Error.h"
#include "TavloCore/audio/AudioFormat.h"
#include "phone/CaptureFailure.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tavlo {

namespace {

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters.
uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t little16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

constexpr uint16_t integerPcm = 1;
constexpr uint16_t floatPcm = 3;
constexpr uint16_t extensible = 0xfffe; // the real format is in the extension's first two bytes

} // namespace

// Walks the chunks after the 12-byte header, skips those it does not know and returns at the first
// "data" chunk. The "fmt " chunk has to come before it; a file that ends without sound data is
// refused.
std::vector<float> WavFileSource::samples(const std::vector<uint8_t>& file) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        fail(CaptureFailure::audioFileUnsupported);
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint8_t* chunk = file.data() + at;
        const size_t size = little32(chunk + 4);
        const size_t body = at + 8;
        // The loop condition guarantees body <= file.size(), so the subtraction cannot wrap, and a
        // size that points past the end is refused.
        if (size > file.size() - body)
            fail(CaptureFailure::audioFileUnsupported);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = little16(chunk + 8);
            channels = little16(chunk + 10);
            rate = little32(chunk + 12);
            bits = little16(chunk + 22);
            // The real format is at bytes 24 and 25 of the chunk's body, so the body needs at
            // least 26.
            if (format == extensible && size >= 26)
                format = little16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const bool usable = haveFormat && rate == uint32_t(AudioFormat::sampleRate) &&
                                (channels == 1 || channels == 2) &&
                                ((format == integerPcm && bits == 16) || (format == floatPcm && bits == 32));
            if (!usable)
                fail(CaptureFailure::audioFileUnsupported);
            // Bytes per moment of sound over all channels: 16-bit stereo gives 2 * 2 = 4. An
            // incomplete group at the end is dropped by the loop condition.
            const size_t step = size_t(bits / 8) * channels;
            std::vector<float> out;
            out.reserve(size / step);
            for (size_t i = body; i + step <= body + size; i += step) {
                float sum = 0;
                for (size_t c = 0; c < channels; ++c) {
                    const uint8_t* p = file.data() + i + c * (bits / 8);
                    if (format == integerPcm) {
                        // Maps -32768 to -1 and 16384 to 0.5; the largest value, 32767, stays just
                        // below 1.
                        sum += float(int16_t(little16(p))) / 32768.0f;
                    } else {
                        const uint32_t raw = little32(p);
                        float value;
                        std::memcpy(&value, &raw, sizeof value);
                        sum += value;
                    }
                }
                // The mean keeps stereo in the range of one channel: 0.5 and 0.25 give 0.375.
                out.push_back(sum / float(channels));
            }
            // read() takes the position modulo the number of samples, so there must be at least
            // one.
            if (out.empty())
                fail(CaptureFailure::audioFileUnsupported);
            return out;
        }
        at = body + size + (size & 1); // chunks are padded to even sizes
    }
    fail(CaptureFailure::audioFileUnsupported);
}

WavFileSource::WavFileSource(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(CaptureFailure::audioFileUnreadable);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail(CaptureFailure::audioFileUnreadable);
    samples_ = samples(file);
}

std::optional<double> WavFileSource::read(std::span<float> frame) {
    pacer_.waitForNext();
    const double captured = monotonicNow();
    // The file's end can fall inside a frame: with 5 samples and frames of 3, the second frame
    // takes samples 3, 4 and 0.
    for (float& sample : frame) {
        sample = samples_[next_];
        next_ = (next_ + 1) % samples_.size();
    }
    return captured;
}

std::string WavFileSource::describe() const {
    return "sound file " + path_ + " (in a loop)";
}

} // namespace tavlo
