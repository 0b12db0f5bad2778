/*
 * Turns float samples into a complete WAV image in memory, a 44-byte header followed by the
 * encoded samples, and can save that image to disk.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace tavlo::test {

// The bytes of a WAV file holding `samples` (interleaved when `channels` > 1): format 1 (integer PCM,
// 8 or 16 bits) or 3 (float, 32 bits).
inline std::vector<uint8_t> wavBytes(std::span<const float> samples, uint32_t rate = 48'000,
                                     uint16_t channels = 1, uint16_t format = 1, uint16_t bits = 16) {
    std::vector<uint8_t> out;
    // Appends the low `bytes` bytes, least significant first as RIFF requires: put(960, 2) gives
    // C0 03.
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    auto tag = [&](const char* name) { out.insert(out.end(), name, name + 4); };
    const uint32_t dataSize = uint32_t(samples.size() * (bits / 8));
    tag("RIFF");
    // Counts everything after this field, 36 header bytes plus the data: 480 samples of 16 bits
    // give 996.
    put(36 + dataSize, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * (bits / 8), 4);
    put(channels * (bits / 8), 2);
    put(bits, 2);
    tag("data");
    put(dataSize, 4);
    for (float s : samples) {
        if (format == 3) {
            uint32_t raw;
            std::memcpy(&raw, &s, sizeof raw);
            put(raw, 4);
        } else if (bits == 16) {
            // Beyond full scale the product would not fit int16_t; -1 becomes -32767.
            const float clipped = s > 1 ? 1 : s < -1 ? -1 : s;
            put(uint16_t(int16_t(clipped * 32767)), 2);
        } else {
            // 8-bit WAV is unsigned around 128: 1 gives 255, -1 gives 1.
            put(uint8_t(128 + int(s * 127)), bits / 8);
        }
    }
    return out;
}

// Stores the samples as 48 kHz mono 16-bit PCM, the defaults of wavBytes, replacing an existing
// file.
inline void writeWav(const std::string& path, std::span<const float> samples) {
    const std::vector<uint8_t> bytes = wavBytes(samples);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace tavlo::test
