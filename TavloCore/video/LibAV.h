#pragma once

#include <cstddef>

namespace tavlo {

// Process-wide settings of the FFmpeg libraries that every type wrapping them relies on.
namespace LibAV {

// Keeps the libraries to errors only: their banners and statistics (x264 prints both) are not ours to
// show; and of the errors at most logLinesPerWindow lines per logWindowSeconds, with a count of those
// held back. Safe to call any number of times from any thread.
void quietLogging();

inline constexpr size_t logLinesPerWindow = 5;
inline constexpr double logWindowSeconds = 10;

} // namespace LibAV

} // namespace tavlo
