/*
 * Turns figures into verdicts and verdicts into an exit status. Both record() and report() go
 * through judge() and add to one of three counters, which exitStatus() reads at the end; the
 * printing methods flush, so their lines appear as the run goes on.
 */
#include "bench/support/Goals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavlo::bench {

Goals::Outcome Goals::judge(double value, Direction direction, double limit, size_t samples,
                            size_t minimumSamples) {
    // A minimum of 0 still asks for one sample. NaN and infinity are turned away here because a
    // comparison would give them a verdict: minus infinity would meet an upper bound.
    if (samples < std::max<size_t>(1, minimumSamples) || !std::isfinite(value))
        return Outcome::noSample;
    const bool met = direction == Direction::atMost ? value <= limit : value >= limit;
    return met ? Outcome::met : Outcome::missed;
}

const char* Goals::word(Outcome outcome) {
    switch (outcome) {
    case Outcome::met:
        return "met";
    case Outcome::missed:
        return "MISSED";
    case Outcome::noSample:
        break;
    }
    return "NO SAMPLE";
}

// For a lower bound the reading is reversed: 30 against at least 25 gives 1.2, which is met.
double Goals::ratio(double value, double limit) {
    return limit != 0 ? value / limit : 0;
}

Goals::Outcome Goals::record(double value, Direction direction, double limit, size_t samples,
                             size_t minimumSamples) {
    const Outcome outcome = judge(value, direction, limit, samples, minimumSamples);
    // The conditional yields the counter itself, not a copy, so the increment lands in the member.
    ++(outcome == Outcome::met ? met_ : outcome == Outcome::missed ? missed_ : noSample_);
    return outcome;
}

Goals::Outcome Goals::recordSample(size_t samples, size_t minimumSamples) {
    // 0 against at most 0 is met, which leaves the sample size alone to decide.
    return record(0, Direction::atMost, 0, samples, minimumSamples);
}

void Goals::recordNoSample() {
    ++noSample_;
}

Goals::Outcome Goals::report(const std::string& what, double value, Direction direction, double limit,
                             const char* unit, size_t samples, size_t minimumSamples) {
    const Outcome outcome = record(value, direction, limit, samples, minimumSamples);
    const std::string units = *unit ? std::string(" ") + unit : std::string();
    std::printf("%s: %.3g%s (goal %s %.3g%s) ratio %.2f, %zu samples of at least %zu: %s\n", what.c_str(),
                value, units.c_str(), direction == Direction::atMost ? "at most" : "at least", limit,
                units.c_str(), ratio(value, limit), samples, std::max<size_t>(1, minimumSamples),
                word(outcome));
    std::fflush(stdout);
    return outcome;
}

void Goals::reportNoSample(const std::string& what, const std::string& why) {
    recordNoSample();
    std::printf("%s: %s: %s\n", what.c_str(), why.c_str(), word(Outcome::noSample));
    std::fflush(stdout);
}

int Goals::exitStatus() const {
    // Tested before misses, so five met, one missed and one without a sample give 3, not 1.
    if (noSample_ > 0 || met_ + missed_ == 0)
        return noSampleStatus;
    return missed_ > 0 ? missedStatus : 0;
}

int Goals::finish() const {
    std::printf("verdicts: %zu met, %zu missed, %zu without a sample: %s\n", met_, missed_, noSample_,
                exitStatus() == 0 ? "all met" : "FAILED");
    std::fflush(stdout);
    return exitStatus();
}

} // namespace tavlo::bench
