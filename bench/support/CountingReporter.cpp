/*
 * Prints runs as the console reporter does, then tallies them; aggregate rows such as means never
 * count as measured.
 */
#include "bench/support/CountingReporter.h"

namespace tavlo::bench {

void CountingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred)
            ++failed_;
        else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            ++measured_;
    }
}

} // namespace tavlo::bench
