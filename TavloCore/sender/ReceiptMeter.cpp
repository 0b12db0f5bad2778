#include "TavloCore/sender/ReceiptMeter.h"

namespace tavlo {

void ReceiptMeter::reset(double now) {
    *this = ReceiptMeter{};
    meterAt_ = now;
}

bool ReceiptMeter::count(double at, size_t bytes, int computerHealth) {
    computerHealth_ = computerHealth;
    receipts_ += 1;
    lastReceipt_ = at;
    meterBytes_ += bytes;
    meterFrames_ += 1;
    const double dt = at - meterAt_;
    if (dt >= windowSeconds) {
        sendingMbps_ = double(meterBytes_) * 8 / dt / 1e6;
        deliveredFps_ = meterFrames_ / dt;
        meterAt_ = at;
        meterBytes_ = 0;
        meterFrames_ = 0;
        metered_ = true;
        return true;
    }
    return false;
}

void ReceiptMeter::restart(double at) {
    meterAt_ = at;
    metered_ = false;
    meterBytes_ = 0;
    meterFrames_ = 0;
    sendingMbps_ = deliveredFps_ = 0;
}

void ReceiptMeter::time(double transferMs, double delayMs, double processingMs, double captureToSendMs) {
    transferMs_ = 0.8 * transferMs_ + 0.2 * transferMs;
    delayMs_ = 0.8 * delayMs_ + 0.2 * delayMs;
    processingMs_ = 0.8 * processingMs_ + 0.2 * processingMs;
    captureToSendMs_ = 0.8 * captureToSendMs_ + 0.2 * captureToSendMs;
    timed_ = true;
}

} // namespace tavlo
