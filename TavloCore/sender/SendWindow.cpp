#include "TavloCore/sender/SendWindow.h"

#include <algorithm>
#include <cmath>

namespace tavlo {

namespace {
constexpr double allowanceBase = 0.25;
constexpr double allowancePerByte = 1e-6;
constexpr double maxSizeAllowance = 2;
constexpr double roundTripsAllowed = 4; // what TCP may need to recover a loss or grow its window
} // namespace

size_t SendWindow::limit(bool startup, int fps) const {
    if (startup)
        return startupFrames;
    const double periodMs = 1000.0 / std::max(fps, 1);
    // The smoothed round trip is the base on a steady link, and more where jitter makes frames late.
    const double roundTripMs = std::max(roundTrip_.baseMs(), roundTrip_.smoothedMs());
    const double held = std::floor(roundTripMs / periodMs);
    return size_t(std::min(double(baseFrames) + held, double(maxFrames)));
}

double SendWindow::allowance(size_t bytes, bool startup) const {
    if (startup)
        return startupAllowance;
    const double forSize = std::min(double(bytes) * allowancePerByte + allowanceBase, maxSizeAllowance);
    // The round trips a frame may see: the smoothed one and twice its deviation, as TCP reckons.
    const double roundTripMs = roundTrip_.smoothedMs() + 2 * roundTrip_.deviationMs();
    return forSize + roundTripsAllowed * roundTripMs / 1000;
}

int SendWindow::sendBuffer(int bitrate, int minimum) const {
    constexpr double step = 65'536, most = 4'194'304;
    const double roundTripMs = roundTrip_.smoothedMs() + 2 * roundTrip_.deviationMs();
    const double held = double(bitrate) / 8 * roundTripMs / 1000;
    const double wanted = std::min(std::ceil(2 * held / step) * step, most);
    return std::max(minimum, int(wanted));
}

SendWindow::Sent SendWindow::takeOldest() {
    Sent sent = std::move(inFlight_.front());
    inFlight_.pop_front();
    return sent;
}

} // namespace tavlo
