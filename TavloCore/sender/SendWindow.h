#pragma once

#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/sender/RoundTripMeter.h"

#include <cstddef>
#include <deque>

namespace tavlo {

// The frames written and not yet acknowledged, oldest first, and the two rules that follow from the
// link's round trip: how many frames may be in flight, and how long a frame may wait for its receipt.
//
// One frame in start-up; afterwards two, plus as many whole frame periods as the link's round trip
// holds (its smoothed value: the base on a steady link, more with jitter), at most eight. A receipt allowance
// is 0.25 s plus 1 µs per byte, at most 2 s, plus four round trips as frames see them (smoothed, with twice
// their deviation). With no delay on the link both are the plain figures: two frames, 0.25 s + 1 µs per byte.
//
// Not locked: the stream server's transport thread alone uses it.
class SendWindow {
public:
    struct Sent {
        WireRecord frame;
        double started;      // when its sending began
        double written;      // when its last byte was handed to the socket
        double captured = 0; // when its picture was captured, on the same clock; at most `started`
    };

    static constexpr size_t startupFrames = 1;
    static constexpr size_t baseFrames = 2;
    static constexpr size_t maxFrames = 8;
    static constexpr double startupAllowance = 5;

    size_t limit(bool startup, int fps) const;
    bool full(bool startup, int fps) const { return inFlight_.size() >= limit(startup, fps); }
    // Seconds a frame of `bytes` may wait for its receipt.
    double allowance(size_t bytes, bool startup) const;
    // The socket's send buffer for a stream of up to `bitrate` bit/s: at least `minimum`, and room for
    // twice what the link holds in one round trip, so that a key frame on a distant link does not wait
    // for the kernel to free space. Whole 64 KiB steps, at most 4 MiB.
    int sendBuffer(int bitrate, int minimum) const;

    void add(Sent sent) { inFlight_.push_back(std::move(sent)); }
    // The oldest frame in flight; there must be one.
    Sent takeOldest();
    bool empty() const { return inFlight_.empty(); }
    size_t size() const { return inFlight_.size(); }

    RoundTripMeter& roundTrip() { return roundTrip_; }
    const RoundTripMeter& roundTrip() const { return roundTrip_; }

private:
    std::deque<Sent> inFlight_;
    RoundTripMeter roundTrip_;
};

} // namespace tavlo
