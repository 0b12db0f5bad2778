#pragma once

#include "bench/support/CountingReporter.h"

namespace tavlo::bench {

// main() of a Google Benchmark bench, held to the rules of the other benches: --help shows the usage,
// an argument that is not one of the library's options is refused (status 2), and a run in which no
// benchmark measured anything, or one failed, ends with status 3 rather than passing.
class BenchmarkProgram {
public:
    // `reporter` (console output and counts) may be a subclass with figures of its own; the default
    // is a plain CountingReporter. Returns the exit status for main.
    static int run(int argc, char** argv, const char* program, const char* summary,
                   CountingReporter* reporter = nullptr);
};

} // namespace tavlo::bench
