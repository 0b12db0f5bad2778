/*
 * Checks how stream measurements become a level from 0, not connected, through 1, healthy, to 3,
 * the worst, and how that level reaches the user. StreamHealth::level and ReceiverHealth::measure
 * each judge one set of numbers without memory, by limits of their own. StreamHealth::advice takes
 * a level already found and picks the likely cause, which adviceText turns into a sentence.
 * HealthStability does keep state: it delays changes of the shown level, so its updates must come
 * in order of time on one object.
 */
#include "TavloCore/receiver/HealthStability.h"
#include "TavloCore/receiver/ReceiverHealth.h"
#include "TavloCore/receiver/StreamHealth.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

// Each case spoils one measurement and leaves the others good, so the level it expects comes from
// a single rule.
TEST(StreamHealth, LevelRulesAndTheirEdges) {
    struct Case {
        const char* name;
        bool connected;
        int64_t ageMs;
        bool limited;
        double fps;
        int target;
        double transferMs, processingMs;
        int level;
    };
    // At 30 fps the frame period is 33.3 ms.
    const Case cases[] = {
        {"not connected", false, 0, false, 30, 30, 0, 0, 0},
        {"healthy", true, 0, false, 30, 30, 5, 5, 1},
        {"age 700 is not yet bad", true, 700, false, 30, 30, 0, 0, 2},
        {"age 701", true, 701, false, 30, 30, 0, 0, 3},
        {"age 250 is not yet degraded", true, 250, false, 30, 30, 0, 0, 1},
        {"age 251", true, 251, false, 30, 30, 0, 0, 2},
        {"held at the floor", true, 0, true, 30, 30, 0, 0, 3},
        {"fps under 60 %", true, 0, false, 17.9, 30, 0, 0, 3},
        {"fps exactly 60 %", true, 0, false, 18, 30, 0, 0, 2},
        {"fps under 85 %", true, 0, false, 25.4, 30, 0, 0, 2},
        {"fps exactly 85 %", true, 0, false, 25.5, 30, 0, 0, 1},
        {"fps unmeasured ignores both rate rules", true, 0, false, -1, 30, 0, 0, 1},
        {"transfer over two periods", true, 0, false, 30, 30, 66.7, 0, 3},
        {"processing over two periods", true, 0, false, 30, 30, 0, 66.7, 3},
        {"transfer over one period", true, 0, false, 30, 30, 33.4, 0, 2},
        {"processing over one period", true, 0, false, 30, 30, 0, 33.4, 2},
        {"transfer exactly one period", true, 0, false, 30, 30, 1000.0 / 30, 0, 1},
        // A target of 0 counts as 1 for the period (1000 ms) but as 0 for the rate rules.
        {"target 0: period 1000 ms", true, 0, false, 0, 0, 999, 999, 1},
        {"target 0: over one period", true, 0, false, 0, 0, 1001, 0, 2},
        {"target 0: over two periods", true, 0, false, 0, 0, 2001, 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamHealth::level(c.connected, c.ageMs, c.limited, c.fps, c.target, c.transferMs,
                                      c.processingMs),
                  c.level)
            << c.name;
}

TEST(StreamHealth, AdviceFollowsTheLevelAndTheSlowestPart) {
    struct Case {
        int level;
        double processingMs, transferMs, fps;
        int target, width;
        HealthAdvice advice;
    };
    // Levels 0 and 1 settle the advice whatever the measurements say. At 30 fps a processing time
    // of 34 ms is over the 33.3 ms period and blames decoding; 33 ms is not, so the low rate of 20
    // fps is named instead. With an unmeasured rate the link is blamed, and a width of 3840
    // changes that sentence at level 3 but not at level 2.
    const Case cases[] = {
        {0, 99, 99, 1, 30, 3840, HealthAdvice::waiting},
        {1, 99, 99, 1, 30, 3840, HealthAdvice::healthy},
        {2, 34, 0, 30, 30, 3840, HealthAdvice::decodingSlowlyAt4K},
        {2, 34, 0, 30, 30, 1920, HealthAdvice::decodingSlowly},
        {3, 33, 10, 20, 30, 1920, HealthAdvice::sendingFewerFrames},
        // Fewer frames, but they also arrive late: the link, not the phone.
        {2, 0, 34, 20, 30, 1920, HealthAdvice::delayed},
        {2, 0, 10, -1, 30, 1920, HealthAdvice::delayed},
        {3, 0, 10, -1, 30, 3840, HealthAdvice::strugglingAt4K},
        {2, 0, 10, -1, 30, 3840, HealthAdvice::delayed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamHealth::advice(c.level, c.processingMs, c.transferMs, c.fps, c.target, c.width),
                  c.advice)
            << c.level << " " << c.processingMs << " " << c.transferMs << " " << c.fps << " " << c.width;
}

TEST(HealthAdvice, EachAdviceHasItsSentence) {
    const struct {
        HealthAdvice advice;
        const char* text;
    } cases[] = {
        {HealthAdvice::waiting, "Waiting for your computer"},
        {HealthAdvice::measuring, "Measuring stream…"},
        {HealthAdvice::recovering, "Stream is recovering. Checking stability..."},
        {HealthAdvice::healthy, "Connection is healthy"},
        {HealthAdvice::decodingSlowlyAt4K, "Computer is decoding slowly. Try Automatic (1080p)."},
        {HealthAdvice::decodingSlowly, "Computer is decoding slowly. Close busy apps on the computer."},
        {HealthAdvice::sendingFewerFrames,
         "Phone is sending fewer frames. Keep it cool and close other camera apps."},
        {HealthAdvice::strugglingAt4K, "Connection is struggling. Try Automatic (1080p) or USB."},
        {HealthAdvice::delayed, "Video is delayed. Move closer to Wi-Fi or try USB."},
    };
    // c.text is a bare pointer, and EXPECT_EQ on two such pointers would compare addresses; the
    // std::string makes it compare the characters.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(adviceText(c.advice)), c.text) << describe(c.advice);
}

// The higher level wins first, and the order of the reasons only breaks ties. With 1 fps, 90 ms
// transfer and 50 ms decode all three are at level 3, so decode is named. With 50 ms transfer and
// 30 ms decode both are only at level 2, so delivery is named.
TEST(ReceiverHealth, MeasureRulesAndTheirEdges) {
    struct Case {
        double decodedFps, transferMs, decodeMs;
        int targetFps;
        ReceiverHealth result;
    };
    // At 30 fps the frame period is 33.3 ms: decode over 41.7 ms is bad, over 26.7 ms degraded.
    const Case cases[] = {
        {30, 80, 0, 30, {2, HealthReason::transfer}},
        {30, 80.5, 0, 30, {3, HealthReason::transfer}},
        {30, 40, 0, 30, {1, HealthReason::none}},
        {30, 40.5, 0, 30, {2, HealthReason::transfer}},
        {30, 0, 41.7, 30, {3, HealthReason::decode}},
        {30, 0, 41.6, 30, {2, HealthReason::decode}},
        {30, 0, 26.6, 30, {1, HealthReason::none}},
        {30, 0, 26.7, 30, {2, HealthReason::decode}},
        {19.4, 0, 0, 30, {3, HealthReason::delivery}},
        {19.5, 0, 0, 30, {2, HealthReason::delivery}},
        {25.4, 0, 0, 30, {2, HealthReason::delivery}},
        {25.5, 0, 0, 30, {1, HealthReason::none}},
        // The worst problem wins, in the order decode, transfer, delivery.
        {1, 90, 50, 30, {3, HealthReason::decode}},
        {1, 90, 30, 30, {3, HealthReason::transfer}},
        {1, 50, 30, 30, {3, HealthReason::delivery}},
        // A target of 0 has a frame period of 1000 ms and no rate to miss.
        {0, 0, 999, 0, {2, HealthReason::decode}},
        {0, 0, 700, 0, {1, HealthReason::none}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiverHealth::measure(c.decodedFps, c.transferMs, c.decodeMs, c.targetFps), c.result)
            << c.decodedFps << " " << c.transferMs << " " << c.decodeMs;
}

// Each script runs on a fresh debouncer: (level, now, urgent) -> the level shown.
TEST(HealthStability, DebounceTimings) {
    // One call of update and the level it must return; now is in milliseconds.
    struct Step {
        int level;
        int64_t now;
        bool urgent;
        int shown;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    // A change is shown once the same new level has been proposed for the whole delay. In the
    // first script level 1 arrives at 1000: at 4999 it has lasted 3999 ms and 3 stays, at 5000 it
    // is shown. In the third, level 2 at 1000 replaces the waiting 3, so the 3 at 1500 counts
    // afresh and shows at 3500, though both are worse than the shown 1. Leaving level 0 needs no
    // delay either: the 2 at 30 shows at once.
    const Script scripts[] = {
        {"nothing shown yet: the first level at once; recovery after 4 s",
         {{3, 0, false, 3}, {1, 1000, false, 3}, {1, 4999, false, 3}, {1, 5000, false, 1}}},
        {"worsening after 2 s",
         {{1, 0, false, 1}, {2, 100, false, 1}, {2, 2099, false, 1}, {2, 2100, false, 2}}},
        {"interruptions restart the count",
         {{1, 0, false, 1},
          {3, 0, false, 1},
          {2, 1000, false, 1},
          {3, 1500, false, 1},
          {3, 3499, false, 1},
          {3, 3500, false, 3}}},
        {"the shown level proposed again restarts it too",
         {{1, 0, false, 1},
          {2, 0, false, 1},
          {1, 1500, false, 1},
          {2, 1600, false, 1},
          {2, 3599, false, 1},
          {2, 3600, false, 2}}},
        {"urgent and level 0 bypass the delay",
         {{1, 0, false, 1}, {3, 10, true, 3}, {0, 20, false, 0}, {2, 30, false, 2}, {1, 40, true, 1}}},
        {"a better level needs its own 4 s even after a long wait",
         {{3, 0, false, 3},
          {3, 10000, false, 3},
          {2, 10001, false, 3},
          {2, 14000, false, 3},
          {2, 14001, false, 2}}},
    };
    for (const Script& script : scripts) {
        // A new object for each script, because the level shown and the waiting one carry over
        // from call to call.
        HealthStability stability;
        for (const Step& step : script.steps)
            EXPECT_EQ(stability.update(step.level, step.now, step.urgent), step.shown)
                << script.name << " at " << step.now;
    }
}

TEST(HealthStability, ResetForgetsWhatWasShown) {
    HealthStability stability;
    EXPECT_EQ(stability.update(1, 0, false), 1);
    EXPECT_EQ(stability.update(3, 100, false), 1); // a candidate is pending
    stability.reset();
    // Without the reset, the 3 proposed at 100 would have to wait until 2100, and this call would
    // still return 1.
    EXPECT_EQ(stability.update(3, 200, false), 3); // nothing shown: at once
}

} // namespace
} // namespace tavlo
