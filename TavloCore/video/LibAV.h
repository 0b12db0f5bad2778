#pragma once

namespace tavlo {

// Process-wide settings of the FFmpeg libraries that every type wrapping them relies on.
namespace LibAV {

// Keeps the libraries to errors only: their banners and statistics (x264 prints both) are not ours to
// show. Safe to call any number of times from any thread.
void quietLogging();

} // namespace LibAV

} // namespace tavlo
