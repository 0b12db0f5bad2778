#include "TavloCore/pairing/Utf8.h"

#include <array>

namespace tavlo::Utf8 {

namespace detail {

Step step(std::string_view bytes, size_t at) {
    auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80)
        return {lead, 1, true};
    size_t length;
    char32_t scalar;
    // Allowed range of the second byte; later bytes are always 80..BF. These ranges exclude overlong
    // forms, surrogates and values above U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return {0, i, false};
        uint8_t b = byte(at + i);
        bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits)
            return {0, i, false};
        scalar = scalar << 6 | (b & 0x3F);
    }
    return {scalar, length, true};
}

} // namespace detail

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    forEachScalar(bytes, [&](char32_t, std::string_view encoded) {
        out.append(encoded);
        return true;
    });
    return out;
}

namespace {

bool isWhiteSpace(char32_t c) {
    // Tab, line feed, vertical tab, form feed, carriage return, space, next line, no-break space and
    // the Unicode space separators and line/paragraph separators: what a pasted text may carry around it.
    static constexpr std::array<char32_t, 18> others = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                                        0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                                        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F};
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x3000)
        return true;
    for (char32_t o : others)
        if (c == o)
            return true;
    return false;
}

} // namespace

std::string_view trimmed(std::string_view text) {
    size_t begin = 0, end = 0;
    bool seenContent = false;
    // One forward walk: the first scalar that is not white space fixes the start, the last one the end.
    for (size_t at = 0; at < text.size();) {
        detail::Step s = detail::step(text, at);
        if (!s.valid || !isWhiteSpace(s.scalar)) {
            if (!seenContent)
                begin = at;
            seenContent = true;
            end = at + s.length;
        }
        at += s.length;
    }
    return seenContent ? text.substr(begin, end - begin) : std::string_view();
}

} // namespace tavlo::Utf8
