#pragma once

#include "TavloCore/Bytes.h"

#include <string>
#include <string_view>

namespace tavlo::Utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// Calls `visit(scalar, encoded)` for each Unicode scalar of `bytes` in order, where `encoded` is the
// scalar's UTF-8 form. Invalid sequences (stray continuation bytes, overlong forms, surrogates, values
// past U+10FFFF, truncated sequences) become U+FFFD, one per maximal invalid subpart, as Unicode
// recommends. `visit` returns false to stop the walk.
template <class Visit>
void forEachScalar(std::string_view bytes, Visit visit);

// The text of `bytes` with every invalid sequence replaced by U+FFFD: always valid UTF-8.
std::string decode(std::string_view bytes);
inline std::string decode(ByteView bytes) {
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `text` without white space and line breaks (ASCII and the Unicode space separators) at either end.
std::string_view trimmed(std::string_view text);

// The UTF-8 form of one scalar (which must be at most U+10FFFF and not a surrogate).
std::string encode(char32_t scalar);

namespace detail {
// Length of the valid sequence starting at `at`, and its scalar; 0 and the length of the maximal
// invalid subpart (at least 1) when the sequence there is invalid.
struct Step {
    char32_t scalar;
    size_t length;
    bool valid;
};
Step step(std::string_view bytes, size_t at);
} // namespace detail

template <class Visit>
void forEachScalar(std::string_view bytes, Visit visit) {
    static const std::string replacementBytes = encode(replacement);
    size_t at = 0;
    while (at < bytes.size()) {
        detail::Step s = detail::step(bytes, at);
        bool go = s.valid ? visit(s.scalar, bytes.substr(at, s.length))
                          : visit(replacement, std::string_view(replacementBytes));
        at += s.length;
        if (!go)
            return;
    }
}

} // namespace tavlo::Utf8
