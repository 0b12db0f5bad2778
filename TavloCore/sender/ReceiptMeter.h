#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo {

// What the receipts of one session tell: how many came and when the last one did, the computer's own
// health level, the delivered bit and frame rates over windows of at least a second, and smoothed
// times per frame (milliseconds): the link's share of the round trip (`transferMs`), its rise above the
// link's base round trip (`delayMs`, what a queue adds), the computer's processing and the phone's own
// part, from a frame's capture to its sending (`captureToSendMs`).
//
// Not locked: the stream server reads and feeds it under its own lock.
class ReceiptMeter {
public:
    static constexpr double windowSeconds = 1.0;

    // A new session starting at `now`.
    void reset(double now);
    // One receipt read at `at` for a frame of `bytes`, with the health level the computer put in it.
    // True when it completed a metering window.
    bool count(double at, size_t bytes, int computerHealth);
    // Metering starts over at the session's first receipt, so start-up delay does not depress the
    // first figures.
    void restart(double at);
    // The timing of a receipt after the first, and how long its frame took from its capture to the
    // start of its sending; milliseconds.
    void time(double transferMs, double delayMs, double processingMs, double captureToSendMs);

    int receipts() const { return receipts_; }
    int computerHealth() const { return computerHealth_; }
    double lastReceipt() const { return lastReceipt_; }
    bool metered() const { return metered_; }
    double sendingMbps() const { return sendingMbps_; }
    double deliveredFps() const { return deliveredFps_; }
    double transferMs() const { return transferMs_; }
    double delayMs() const { return delayMs_; }
    double processingMs() const { return processingMs_; }
    double captureToSendMs() const { return captureToSendMs_; }
    // A receipt of this session was timed: the smoothed times mean something.
    bool timed() const { return timed_; }

private:
    int receipts_ = 0;
    int computerHealth_ = 0; // 0: the computer gave none
    double lastReceipt_ = 0;
    double meterAt_ = 0; // start of the current window
    size_t meterBytes_ = 0;
    int meterFrames_ = 0;
    double sendingMbps_ = 0; // of the last completed window
    double deliveredFps_ = 0;
    double transferMs_ = 0;
    double delayMs_ = 0;
    double processingMs_ = 0;
    double captureToSendMs_ = 0;
    bool timed_ = false;
    bool metered_ = false; // a window completed in this session
};

} // namespace tavlo
