/*
 * Takes a Google Benchmark program from its arguments to its exit status. A help request or an
 * unreadable argument ends it before anything is started; after that the reaper is set going, the
 * benchmarks run through one reporter, and the counts that reporter kept decide the status.
 */
#include "bench/support/BenchmarkProgram.h"

#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"

#include <cstdio>
#include <string>

namespace tavlo::bench {

int BenchmarkProgram::run(int argc, char** argv, const char* program, const char* summary,
                          CountingReporter* reporter) {
    const std::string usage = std::string("usage: ") + program +
                              " [--help] [--benchmark_filter=REGEX] [--benchmark_repetitions=N] "
                              "[--benchmark_min_time=SECONDS] [other --benchmark_ options]\n";
    // Looked for before Initialize(), which would answer --help with the library's own text and
    // exit.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::printf("%s\n\n%s\nThe options are Google Benchmark's (--benchmark_list_tests lists the "
                        "benchmarks).\n\nExit status: 0 when every benchmark measured, 2 for arguments it "
                        "cannot read, 3 when none ran or one failed.\n",
                        summary, usage.c_str());
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    // Initialize() takes the options it knows out of argv and lowers argc, so whatever is left
    // after the program name was not recognised.
    if (argc > 1) {
        std::fprintf(stderr, "%s: cannot read \"%s\"\n%s", program, argv[1], usage.c_str());
        return BenchOptions::usageStatus;
    }
    ChildReaper::start();
    CountingReporter counting;
    CountingReporter* used = reporter ? reporter : &counting;
    benchmark::RunSpecifiedBenchmarks(used);
    benchmark::Shutdown();
    std::printf("benchmarks: %zu measured, %zu failed: %s\n", used->measured(), used->failed(),
                used->measured() > 0 && used->failed() == 0 ? "all measured" : "FAILED");
    if (used->measured() == 0 || used->failed() > 0)
        return Goals::noSampleStatus;
    return 0;
}

} // namespace tavlo::bench
