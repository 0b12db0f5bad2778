#include "TavloCore/sender/SendWindow.h"

#include "TavloCore/sender/ReceiptWatchdog.h"
#include "TavloCore/sender/RoundTripMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo {
namespace {

TEST(RoundTripMeter, BaseIsTheLowestOfTheLastTenSeconds) {
    RoundTripMeter meter;
    EXPECT_EQ(meter.baseMs(), 0);
    struct Step {
        double linkMs;
        int64_t nowMs;
        double base;
    };
    const Step steps[] = {
        {40, 1000, 40},   {30, 2000, 30},   {55, 3000, 30},
        {35, 11'000, 30}, {50, 12'001, 35}, // the 30 of 2 s is more than 10 s old
        {-5, 12'002, 0},                    // a negative sample counts as none
        {20, 22'003, 20},
    };
    for (const Step& s : steps) {
        meter.add(s.linkMs, s.nowMs);
        EXPECT_EQ(meter.baseMs(), s.base) << s.nowMs;
    }
}

// Queueing lifts every sample, jitter only some: what counts is the lowest of the last four smoothed
// round trips, above the base. Without delay that is the latest sample itself.
TEST(RoundTripMeter, QueueingIsTheStandingRoundTripAboveTheBase) {
    RoundTripMeter jittery;
    jittery.add(10, 0);
    jittery.add(50, 33);
    jittery.add(50, 66); // smoothed 18.3 ms: the last 73 ms still hold the 10
    EXPECT_EQ(jittery.standingMs(), 10);
    EXPECT_EQ(jittery.queueingMs(), 0);
    jittery.add(50, 100); // smoothed 22.3 ms: 89 ms back, only 50s
    EXPECT_EQ(jittery.standingMs(), 50);
    EXPECT_EQ(jittery.queueingMs(), 40);

    RoundTripMeter direct;
    direct.add(0, 0);
    direct.add(30, 33);
    EXPECT_EQ(direct.standingMs(), 30);
    EXPECT_EQ(direct.queueingMs(), 30);
    direct.add(5, 66);
    EXPECT_EQ(direct.queueingMs(), 5);
}

TEST(RoundTripMeter, SmoothsLikeTcp) {
    RoundTripMeter meter;
    meter.add(100, 0);
    EXPECT_EQ(meter.smoothedMs(), 100);
    EXPECT_EQ(meter.deviationMs(), 0);
    meter.add(20, 1);
    EXPECT_EQ(meter.deviationMs(), 20); // 0.75 * 0 + 0.25 * 80
    EXPECT_EQ(meter.smoothedMs(), 90);  // 0.875 * 100 + 0.125 * 20
}

// The window and the allowance from the link's round trip; without delay they are two frames and
// 0.25 s plus 1 µs per byte, at most 2 s.
TEST(SendWindow, LimitAndAllowanceFollowTheRoundTrip) {
    struct Case {
        const char* name;
        std::vector<double> samples; // link round trips, ms, a millisecond apart
        int fps;
        size_t limit;
        size_t bytes;
        double allowance;
    };
    const Case cases[] = {
        {"no sample yet", {}, 30, 2, 1000, 0.251},
        {"no delay", {0, 0, 0}, 30, 2, 100'000, 0.35},
        {"no delay, a huge frame", {0}, 30, 2, 4'000'000, 2.0},
        {"under one frame period", {33.3}, 30, 2, 0, 0.25 + 4 * 0.0333},
        {"one period", {34, 34}, 30, 3, 0, 0.25 + 4 * 0.034},
        {"61 ms at 30 fps", {61}, 30, 3, 0, 0.25 + 4 * 0.061},
        {"61 ms at 60 fps", {61}, 60, 5, 0, 0.25 + 4 * 0.061},
        {"200 ms", {200}, 30, 8, 0, 0.25 + 4 * 0.2},
        {"300 ms: at most eight", {300}, 30, 8, 0, 0.25 + 4 * 0.3},
        {"after a late frame, the smoothed round trip",
         {200, 10},
         30,
         7,
         0,
         0.25 + 4 * (0.17625 + 2 * 0.0475)},
    };
    for (const Case& c : cases) {
        SendWindow window;
        int64_t now = 0;
        for (double ms : c.samples)
            window.roundTrip().add(ms, ++now);
        EXPECT_EQ(window.limit(false, c.fps), c.limit) << c.name;
        EXPECT_EQ(window.limit(true, c.fps), 1u) << c.name;
        EXPECT_NEAR(window.allowance(c.bytes, false), c.allowance, 1e-12) << c.name;
        EXPECT_EQ(window.allowance(c.bytes, true), 5.0) << c.name;
    }

    SendWindow window;
    for (int64_t pts = 0; pts < 2; ++pts)
        window.add({WireRecord{WireRecord::frame, 0, pts, {}}, 0, 0});
    EXPECT_TRUE(window.full(false, 30));
    EXPECT_EQ(window.takeOldest().frame.pts, 0);
    EXPECT_FALSE(window.full(false, 30));
    EXPECT_EQ(window.size(), 1u);
}

// The send buffer holds twice what the link carries in one round trip, in 64 KiB steps, never less than
// the plain 64 KiB nor more than 4 MiB.
TEST(SendWindow, SendBufferCoversTheRoundTrip) {
    SendWindow window;
    EXPECT_EQ(window.sendBuffer(4'000'000, 65'536), 65'536);
    window.roundTrip().add(0.5, 0);
    EXPECT_EQ(window.sendBuffer(40'000'000, 1'048'576), 1'048'576);
    window.roundTrip().add(200, 1'000'000); // deviation 49.875, smoothed 25.4375: 124.8 ms
    EXPECT_EQ(window.sendBuffer(4'000'000, 65'536), 131'072);
    for (int i = 0; i < 100; ++i)
        window.roundTrip().add(200, 1'000'001 + i);
    EXPECT_EQ(window.sendBuffer(4'000'000, 65'536), 262'144); // 2 × 100,000 bytes
    EXPECT_EQ(window.sendBuffer(400'000'000, 65'536), 4'194'304);
}

TEST(ReceiptWatchdog, AMissIsSurvivedOnceUntilTheNextReceipt) {
    using Verdict = ReceiptWatchdog::Verdict;
    ReceiptWatchdog watchdog;
    EXPECT_EQ(watchdog.check(100), Verdict::none);
    watchdog.arm(10.25, 0.25, false);
    watchdog.arm(10.5, 1.5, false);
    EXPECT_EQ(watchdog.check(10.2), Verdict::none);
    // Missed: every deadline moves on by its allowance, at least a second.
    EXPECT_EQ(watchdog.check(10.3), Verdict::missed);
    EXPECT_EQ(watchdog.check(11.25), Verdict::none);
    watchdog.receipt(); // the first frame's receipt; the second is due at 10.3 + 1.5
    EXPECT_EQ(watchdog.check(11.75), Verdict::none);
    EXPECT_EQ(watchdog.check(11.85), Verdict::missed); // a first miss again
    EXPECT_FALSE(watchdog.expired());
    EXPECT_EQ(watchdog.check(13.3), Verdict::none);
    EXPECT_EQ(watchdog.check(13.4), Verdict::expired);
    EXPECT_TRUE(watchdog.expired());
    EXPECT_FALSE(watchdog.expiredInStartup());
    EXPECT_TRUE(watchdog.empty());

    // The first frame of a session has no second chance.
    watchdog.reset();
    EXPECT_FALSE(watchdog.expired());
    watchdog.arm(5, 5, true);
    EXPECT_EQ(watchdog.check(5.01), Verdict::expired);
    EXPECT_TRUE(watchdog.expiredInStartup());
}

} // namespace
} // namespace tavlo
