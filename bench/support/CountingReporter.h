#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace tavlo::bench {

// Google Benchmark's console output, counting the runs that measured something and those that failed.
class CountingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    size_t measured() const { return measured_; }
    size_t failed() const { return failed_; }

private:
    size_t measured_ = 0, failed_ = 0;
};

} // namespace tavlo::bench
