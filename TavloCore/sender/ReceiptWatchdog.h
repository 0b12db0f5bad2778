#pragma once

#include <deque>

namespace tavlo {

// The receipt deadlines of one session, one per frame written and not acknowledged, oldest first.
//
// A passed deadline is a miss. The first miss since the last receipt is survivable: TCP is most likely
// still recovering a loss or a gap in the link, so the stream server flushes its queue and asks for a
// key frame, and every deadline moves on by the frame's allowance, at least a second. A second miss
// before any receipt, or a miss in start-up (the first frame of a session), expires the session.
//
// Not locked: the stream server calls it under its own lock.
class ReceiptWatchdog {
public:
    enum class Verdict {
        none,    // nothing due
        missed,  // the first miss: recover
        expired, // give up the session
    };

    static constexpr double recoveryAllowance = 1.0;

    // A new session: no deadlines, nothing missed or expired.
    void reset();
    void arm(double due, double allowance, bool startup);
    // A receipt arrived: its frame's deadline goes, and any recovery is over. True when it ended one.
    bool receipt();
    Verdict check(double now);

    bool empty() const { return deadlines_.empty(); }
    // A deadline expired in this session.
    bool expired() const { return expired_; }
    // The expired deadline belonged to the session's first frame.
    bool expiredInStartup() const { return expired_ && startup_; }

private:
    struct Deadline {
        double due;
        double allowance;
    };
    std::deque<Deadline> deadlines_;
    bool startup_ = false;    // the deadlines belong to the first frame of the session
    bool recovering_ = false; // missed once, no receipt since
    bool expired_ = false;
};

} // namespace tavlo
