#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tavlo::test {

// `count` bytes of noise, the same for the same seed: a store overwritten by something else.
inline std::string noise(size_t count, uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::string out(count, '\0');
    for (char& c : out)
        c = char(generator());
    return out;
}

// `text` with one bit of the byte at `at` turned over (0x20: a letter's case, or a quote into a '\x02').
inline std::string flipped(std::string text, size_t at, uint8_t bit = 0x20) {
    text[at] = char(text[at] ^ bit);
    return text;
}

} // namespace tavlo::test
