#pragma once

#include <cstddef>
#include <string>

namespace tavlo::bench {

// The verdicts of one bench run. A figure is only judged on a sample of at least the size its bench
// names: an empty or too small sample is never met, and makes the run fail even when every other
// goal was met. A run that judged nothing fails too.
class Goals {
public:
    enum class Outcome { met, missed, noSample };
    enum class Direction { atMost, atLeast };

    // The verdict on `value` against `limit`, resting on `samples` measurements of which the bench
    // needs `minimumSamples` (at least 1).
    static Outcome judge(double value, Direction direction, double limit, size_t samples,
                         size_t minimumSamples);
    // "met", "MISSED" or "NO SAMPLE".
    static const char* word(Outcome outcome);
    // `value` over `limit` (0 when the limit is 0): below 1 is better for an upper bound.
    static double ratio(double value, double limit);

    // judge() and keep the verdict for exitStatus(); the caller prints it in its own table.
    Outcome record(double value, Direction direction, double limit, size_t samples, size_t minimumSamples);
    // A figure printed without a goal of its own: met when its sample is large enough, else noSample.
    Outcome recordSample(size_t samples, size_t minimumSamples);
    // A figure that could not be measured at all (the stream never started, say): a failure.
    void recordNoSample();
    // record(), then a line: "<what>: <value> <unit> (goal at most <limit> <unit>) ratio <r>, <n> samples:
    // <word>".
    Outcome report(const std::string& what, double value, Direction direction, double limit, const char* unit,
                   size_t samples, size_t minimumSamples);
    // recordNoSample(), then "<what>: <why>: NO SAMPLE".
    void reportNoSample(const std::string& what, const std::string& why);

    // 0 when every goal was met, 1 when one was missed, 3 when one had no sample or none was judged.
    int exitStatus() const;
    // Prints a closing line with the counts and returns exitStatus(), for main to return.
    int finish() const;

    static constexpr int missedStatus = 1, noSampleStatus = 3;

private:
    size_t met_ = 0, missed_ = 0, noSample_ = 0;
};

} // namespace tavlo::bench
