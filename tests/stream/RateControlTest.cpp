/*
 * Checks the fixed figures behind each quality preset and how the bitrate controller moves between
 * its ceiling and its floor. Most tests run tables of cases: a controller starts at its ceiling,
 * receives congestion signals or round-trip receipts, and returns the bitrate now in force. Time
 * is passed in as plain milliseconds, so limits on how often the rate may change are tested to the
 * millisecond without waiting. The controller carries its average and the time of its last change
 * from call to call, so steps must run in order and each script needs a fresh controller.
 */
#include "TavloCore/sender/RateControl.h"

#include "TavloCore/sender/Quality.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo {
namespace {

TEST(Quality, PresetsAndTheirLinks) {
    struct Case {
        Quality quality;
        int raw, width, height, maxBitrate;
        bool detailMode;
    };
    const Case cases[] = {
        {Quality::automatic, 0, 1920, 1080, 8'000'000, false},
        {Quality::hd720, 1, 1280, 720, 4'000'000, false},
        {Quality::uhd4k, 2, 3840, 2160, 40'000'000, true},
    };
    // The table must list the presets in the order of allCases, because the loop pairs the two by
    // index. That order is also the raw values 0, 1 and 2.
    std::vector<Quality> all(Quality::allCases.begin(), Quality::allCases.end());
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(all[i], c.quality);
        EXPECT_EQ(c.quality.rawValue(), c.raw);
        EXPECT_EQ(Quality::fromRawValue(c.raw), c.quality);
        EXPECT_EQ(c.quality.width(), c.width);
        EXPECT_EQ(c.quality.height(), c.height);
        EXPECT_EQ(c.quality.maxBitrate(), c.maxBitrate);
        EXPECT_EQ(c.quality.detailMode(), c.detailMode);
    }
    // The values just outside 0 to 2 must yield no preset rather than the nearest one.
    EXPECT_FALSE(Quality::fromRawValue(-1));
    EXPECT_FALSE(Quality::fromRawValue(3));
}

TEST(Quality, FrameRatesAndNotes) {
    struct Case {
        Quality quality;
        bool usb, highRate;
        int fps;
        const char* note;
    };
    // Only the 720p preset reaches 60 fps, and it needs both USB and a high-rate camera; with
    // either one missing it falls back to 30. The note must quote the same rate that fps()
    // returns.
    const Case cases[] = {
        {Quality::automatic, true, true, 30, "Up to 1080p at 30 fps. The smoothest choice."},
        {Quality::automatic, false, false, 30, "Up to 1080p at 30 fps. The smoothest choice."},
        {Quality::hd720, true, true, 60, "720p at 60 fps. Lightest on the connection."},
        {Quality::hd720, false, true, 30, "720p at 30 fps. Lightest on the connection."},
        {Quality::hd720, true, false, 30, "720p at 30 fps. Lightest on the connection."},
        {Quality::uhd4k, true, false, 30, "4K at 30 fps over USB. Needs a supported camera."},
        {Quality::uhd4k, false, true, 24,
         "4K at 24 fps on Wi-Fi for a steadier picture. Needs a supported camera."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.quality.fps(c.usb, c.highRate), c.fps) << c.note;
        EXPECT_EQ(c.quality.note(c.usb, c.highRate), c.note);
    }
}

TEST(RateControl, FloorsStartAtTheCeiling) {
    struct Case {
        int ceiling;
        bool detailMode;
        int floor;
    };
    // Normal mode allows a drop to a sixth of the ceiling, detail mode only to 60 %, and neither
    // floor goes below 800,000 unless the ceiling itself is lower. So 8,000,000 / 6 gives
    // 1,333,333, while in detail mode 1,000,000 would give 600,000 and is lifted to 800,000, and
    // 700,000 stays at 700,000.
    const Case cases[] = {
        {4'000'000, false, 800'000},    {4'800'000, false, 800'000}, {6'000'000, false, 1'000'000},
        {8'000'000, false, 1'333'333},  {1'000'000, true, 800'000},  {700'000, true, 700'000},
        {40'000'000, true, 24'000'000},
    };
    for (const Case& c : cases) {
        RateControl rate(c.ceiling, c.detailMode);
        EXPECT_EQ(rate.floor(), c.floor) << c.ceiling;
        EXPECT_EQ(rate.bitrate(), c.ceiling);
        // The floor is where congestion stops.
        for (int i = 0; i < 20; ++i)
            rate.congestion(i);
        EXPECT_EQ(rate.bitrate(), c.floor) << c.ceiling;
    }
}

TEST(RateControl, CongestionCutsToSeventyPercentInDoublePrecision) {
    RateControl rate(Quality(Quality::automatic).maxBitrate(), false);
    // The product is truncated, not rounded: 5,600,000 * 0.7 lands just below 3,920,000 in a
    // double and becomes 3,919,999. The sixth cut would give 941,191, so the floor takes over.
    // Calls 1 ms apart all cut, since congestion() has no minimum interval.
    const int expected[] = {5'600'000, 3'919'999, 2'743'999, 1'920'799, 1'344'559, 1'333'333, 1'333'333};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(rate.congestion(1000 + i), expected[i]) << "call " << i + 1;
}

TEST(RateControl, NormalModeSteps) {
    // Each step: a round-trip sample at a time -> the bitrate now in force.
    struct Step {
        double sampleMs;
        int64_t nowMs;
        int bitrate;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    // The first sample sets the average; later ones count for a fifth, so 30 then 1 gives 0.8 * 30
    // + 0.2 * 1 = 24.2. In the hold script the average after the 14 ms sample is therefore 18.8.
    // In the last script it is 15.8 at 3499 and 12.9 at 3500, the first moment when both the
    // average and the 3 s wait since the cut allow a raise. The step at 6499 tests the wait alone,
    // as the average is already low enough.
    const Script scripts[] = {
        {"slow frames cut by 20 % at most every 400 ms",
         {{30, 500, 6'400'000}, {30, 800, 6'400'000}, {30, 900, 5'120'000}}},
        {"an average of exactly 24 ms neither cuts nor raises", {{24, 5000, 8'000'000}}},
        {"between 14 and 24 ms it holds", {{20, 10'000, 8'000'000}, {14, 20'000, 8'000'000}}},
        {"fast frames raise by 8 % every 3 s, up to the ceiling",
         {{30, 500, 6'400'000},
          {1, 800, 6'400'000}, // 24.2 ms on average, but only 300 ms after the cut
          {1, 850, 6'400'000},
          {1, 3499, 6'400'000},
          {1, 3500, 6'912'000},
          {1, 6499, 6'912'000},
          {1, 6500, 7'464'960},
          {1, 9500, 8'000'000}}},
    };
    for (const Script& script : scripts) {
        RateControl rate(8'000'000, false);
        for (const Step& step : script.steps)
            EXPECT_EQ(rate.receipt(step.sampleMs, 0, false, step.nowMs), step.bitrate)
                << script.name << " at " << step.nowMs;
    }
}

// What is judged is the rise above the link's base round trip, with the computer's processing taken out
// where the receipt reports it: a distant link or a slow decoder is not congestion.
TEST(RateControl, QueueingNotDistanceIsCongestion) {
    struct Step {
        double elapsedMs;
        int64_t processingUs;
        bool timingValid;
        double baseMs;
        int64_t nowMs;
        int bitrate;
    };
    struct Script {
        const char* name;
        bool congestedFirst; // from 5,600,000 at 0 ms, so that a rise shows
        std::vector<Step> steps;
    };
    // The judged sample is elapsed less processing less base. The slow decoder leaves 30 - 20 = 10
    // ms, under 14, so the rate climbs from 5,600,000 by 8 % to 6,048,000. Where processing cannot
    // be used, the full 30 ms counts and cuts.
    const Script scripts[] = {
        {"a steady 100 ms link is no queue: it climbs", true, {{100, 0, false, 100, 3000, 6'048'000}}},
        {"queueing above the base cuts",
         false,
         {{60, 0, false, 30, 500, 6'400'000}, {60, 0, false, 30, 900, 5'120'000}}},
        {"a slow decoder is not the link", true, {{30, 20'000, true, 0, 3000, 6'048'000}}},
        {"processing longer than the round trip is not taken out",
         false,
         {{30, 40'000, true, 0, 500, 6'400'000}}},
        {"invalid timing is not taken out", false, {{30, 20'000, false, 0, 500, 6'400'000}}},
    };
    for (const Script& script : scripts) {
        RateControl rate(8'000'000, false);
        if (script.congestedFirst)
            rate.congestion(0);
        for (const Step& step : script.steps)
            EXPECT_EQ(
                rate.receipt(step.elapsedMs, step.processingUs, step.timingValid, step.nowMs, step.baseMs),
                step.bitrate)
                << script.name << " at " << step.nowMs;
    }
    // Detail mode: the transfer less the base.
    RateControl detail(40'000'000, true);
    // 90 - 10 - 50 is exactly 30 ms, and only more than 30 cuts.
    EXPECT_EQ(detail.receipt(90, 10'000, true, 1000, 50), 40'000'000);
    // With no base the sample is 80 ms, which pulls the average above 30 and cuts by 10 %.
    EXPECT_EQ(detail.receipt(90, 10'000, true, 1600, 0), 36'000'000);
}

TEST(RateControl, DetailModeJudgesTheTransferAlone) {
    struct Step {
        double elapsedMs;
        int64_t processingUs;
        bool timingValid;
        int64_t nowMs;
        int bitrate;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    // Processing is subtracted first: 50 - 10 = 40 ms cuts, 50 - 45 = 5 ms does not. In the floor
    // script a further 10 % off 26,244,000 would give 23,619,600, so the rate stops at 24,000,000.
    const Script scripts[] = {
        {"without valid timing nothing changes", {{100, 0, false, 1000, 40'000'000}}},
        {"a negative processing time is not timing", {{100, -1, true, 1000, 40'000'000}}},
        {"processing longer than the round trip is ignored", {{40, 41'000, true, 1000, 40'000'000}}},
        {"transfer over 30 ms cuts by 10 % at most every 600 ms",
         {{50, 10'000, true, 1000, 36'000'000},
          {50, 10'000, true, 1599, 36'000'000},
          {50, 10'000, true, 1600, 32'400'000}}},
        {"a slow computer is not a slow link", {{50, 45'000, true, 1000, 40'000'000}}},
        {"the floor holds, and then it is constrained",
         {{100, 0, true, 1000, 36'000'000},
          {100, 0, true, 2000, 32'400'000},
          {100, 0, true, 3000, 29'160'000},
          {100, 0, true, 4000, 26'244'000},
          {100, 0, true, 5000, 24'000'000},
          {100, 0, true, 6000, 24'000'000}}},
    };
    for (const Script& script : scripts) {
        RateControl rate(40'000'000, true);
        for (const Step& step : script.steps)
            EXPECT_EQ(rate.receipt(step.elapsedMs, step.processingUs, step.timingValid, step.nowMs),
                      step.bitrate)
                << script.name << " at " << step.nowMs;
    }

    RateControl rate(40'000'000, true);
    EXPECT_FALSE(rate.constrained());
    // The second call already reaches the floor, yet the later ones still restart the wait before
    // a raise. The last is at 9 ms, which is why the rate holds at 2008 and rises at 2009.
    for (int i = 0; i < 10; ++i)
        rate.congestion(i);
    EXPECT_EQ(rate.bitrate(), 24'000'000);
    EXPECT_TRUE(rate.constrained());
    // Back up by 10 % once the transfer averages under 20 ms, 2 s after the last change.
    EXPECT_EQ(rate.receipt(10, 0, true, 2008), 24'000'000);
    EXPECT_EQ(rate.receipt(10, 0, true, 2009), 26'400'000);
    // One raise above the floor is enough to clear the constrained state.
    EXPECT_FALSE(rate.constrained());

    // Outside detail mode the floor never counts as constrained.
    RateControl normal(8'000'000, false);
    for (int i = 0; i < 10; ++i)
        normal.congestion(i);
    EXPECT_FALSE(normal.constrained());
}

} // namespace
} // namespace tavlo
