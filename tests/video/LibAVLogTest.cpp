/*
 * Checks the limiter alone with made-up times, then sends a real flood through the libav log and
 * counts the lines that reach stderr.
 */
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/LogLimiter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavlo {
namespace {

TEST(LogLimiter, ShowsABurstPerWindowAndCountsTheRest) {
    LogLimiter limiter(2, 10);
    struct Step {
        double at;
        bool show;
        size_t suppressedBefore;
    };
    // Two messages may show per 10 s window. Those at 2, 3 and 9.9 are held back, so the one at 10
    // opens a new window and reports 3. The one at 11 is the third in that window, so the message
    // at 25 reports 1, and the count starts again from zero.
    const Step steps[] = {
        {0, true, 0},    {1, true, 0},  {2, false, 0},   {3, false, 0},
        {9.9, false, 0}, {10, true, 3}, {10.5, true, 0}, {11, false, 0}, // a new window from 10 s
        {25, true, 1},   {40, true, 0},                                  // quiet windows show at once
    };
    for (const Step& s : steps) {
        LogLimiter::Verdict v = limiter.admit(s.at);
        EXPECT_EQ(v.show, s.show) << s.at;
        EXPECT_EQ(v.suppressedBefore, s.suppressedBefore) << s.at;
    }
}

TEST(LibAV, AFloodOfLibraryErrorsPrintsOnlyAFewLines) {
    // Has to come before the flood, since it sets up the limit being tested.
    LibAV::quietLogging();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i)
        av_log(nullptr, AV_LOG_ERROR, "damaged packet %d\n", i);
    av_log(nullptr, AV_LOG_INFO, "a banner\n");
    std::string printed = testing::internal::GetCapturedStderr();
    auto lines = size_t(std::count(printed.begin(), printed.end(), '\n'));
    EXPECT_GE(lines, 1u) << "errors are still shown";
    EXPECT_LE(lines, LibAV::logLinesPerWindow + 1) << printed; // plus one count of those held back
    EXPECT_EQ(printed.find("banner"), std::string::npos);
}

} // namespace
} // namespace tavlo
