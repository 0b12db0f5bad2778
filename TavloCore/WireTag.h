#pragma once

#include "TavloCore/Bytes.h"

#include <cstddef>
#include <string_view>

namespace tavlo {

// A fixed ASCII tag, label or key of a wire or stored format, held as a character array of its own.
// A header constant of type string_view only points at a string literal, and under clang -O1 with the
// sanitizers its begin and end were seen to come from two different copies of that literal; an array
// is one object, so every view made from it stays inside it.
template <size_t N>
struct WireTag {
    char text[N]; // with the terminating zero, which is not part of the tag

    constexpr size_t size() const { return N - 1; }
    constexpr const char* data() const { return text; }
    constexpr const char* begin() const { return text; }
    constexpr const char* end() const { return text + N - 1; }
    constexpr std::string_view view() const { return {text, N - 1}; }
    constexpr operator std::string_view() const { return view(); }
    ByteView bytes() const { return {reinterpret_cast<const uint8_t*>(text), N - 1}; }
};

template <size_t N>
WireTag(const char (&)[N]) -> WireTag<N>;

} // namespace tavlo
