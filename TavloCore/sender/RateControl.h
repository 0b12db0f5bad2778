#pragma once

#include <cstdint>
#include <mutex>

namespace tavlo {

// Adapts the encoder's bitrate between a floor and a ceiling from the round trips the stream server
// measures on receipts: down quickly when frames queue up, back up slowly when they pass freely, and
// hard down when a receipt deadline passes. Detail mode (4K) has higher thresholds, gentler steps and a
// high floor. Times are whole milliseconds.
//
// What is judged is queueing: the round trip less the computer's processing (where the receipt reports
// it) and less the share that no queue explains (the link's base round trip, and what jitter alone
// adds). A distant link or a slow decoder is not congestion; on a link without delay the sample is the
// plain round trip and the thresholds and waits apply unchanged.
//
// Every operation takes the controller's own lock, so any thread may call any of them.
class RateControl {
public:
    RateControl(int ceiling, bool detailMode);

    // Feeds one receipt's round trip and the share of it that is no queue (0: none known); gives the
    // bitrate now in force.
    int receipt(double elapsedMs, int64_t processingUs, bool timingValid, int64_t nowMs,
                double unqueuedMs = 0);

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
