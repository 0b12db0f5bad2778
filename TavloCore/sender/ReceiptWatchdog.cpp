#include "TavloCore/sender/ReceiptWatchdog.h"

#include <algorithm>
#include <utility>

namespace tavlo {

void ReceiptWatchdog::reset() {
    deadlines_.clear();
    startup_ = recovering_ = expired_ = false;
}

void ReceiptWatchdog::arm(double due, double allowance, bool startup) {
    startup_ = startup;
    deadlines_.push_back({due, allowance});
}

bool ReceiptWatchdog::receipt() {
    if (!deadlines_.empty())
        deadlines_.pop_front();
    return std::exchange(recovering_, false);
}

ReceiptWatchdog::Verdict ReceiptWatchdog::check(double now) {
    if (deadlines_.empty() || deadlines_.front().due > now)
        return Verdict::none;
    if (startup_ || recovering_) {
        expired_ = true;
        deadlines_.clear();
        return Verdict::expired;
    }
    recovering_ = true;
    for (Deadline& d : deadlines_)
        d.due = std::max(d.due, now + std::max(d.allowance, recoveryAllowance));
    return Verdict::missed;
}

} // namespace tavlo
