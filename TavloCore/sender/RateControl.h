#pragma once

#include <cstdint>
#include <mutex>

namespace tavlo {

// Adapts the encoder's bitrate between a floor and a ceiling from the round trips the stream server
// measures on receipts: down quickly when frames take too long, back up slowly when they arrive fast,
// and hard down when a receipt deadline passes. Detail mode (4K) has higher thresholds, gentler steps,
// a high floor, and judges only the transfer part of a round trip. Times are whole milliseconds.
//
// Every operation takes the controller's own lock, so any thread may call any of them.
class RateControl {
public:
    RateControl(int ceiling, bool detailMode);

    // Feeds one receipt's round trip; gives the bitrate now in force.
    int receipt(double elapsedMs, int64_t processingUs, bool timingValid, int64_t nowMs);

    // A receipt deadline passed: cut to 70 % (not below the floor); gives the new bitrate.
    int congestion(int64_t nowMs);

    int bitrate() const;
    // Detail mode held at its floor: the link cannot carry the picture it is meant for.
    bool constrained() const;
    int floor() const { return floor_; }
    int ceiling() const { return ceiling_; }

private:
    int step(double sampleMs, int64_t nowMs); // lock_ held

    mutable std::mutex lock_;
    const int ceiling_;
    const int floor_;
    const bool detailMode_;
    int current_;            // guarded by lock_
    int64_t lastChange_ = 0; // guarded by lock_
    double averageMs_ = 0;   // guarded by lock_; 0 until the first sample
};

} // namespace tavlo
