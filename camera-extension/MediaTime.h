#pragma once

#include <cstdint>

namespace tavlo {

// A time or duration as a rational number of seconds: value ÷ timescale. A timescale of 0 is the
// invalid time.
struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;

    static constexpr MediaTime invalid() { return {}; }
    bool valid() const { return timescale > 0; }
    bool operator==(const MediaTime&) const = default;
};

} // namespace tavlo
