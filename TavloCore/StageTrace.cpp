#include "TavloCore/StageTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tavlo {

namespace {

// The trace file, opened once on first use; -1 when tracing is off or the file cannot be made.
int traceFile() {
    static const int fd = [] {
        const char* folder = std::getenv("TAVLO_STAGE_TRACE");
        if (!folder || !*folder)
            return -1;
        std::string path = std::string(folder) + "/" + program_invocation_short_name + "-" +
                           std::to_string(getpid()) + ".trace";
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

bool StageTrace::enabled() {
    return traceFile() >= 0;
}

void StageTrace::mark(const char* stage, int64_t key) {
    if (enabled())
        mark(stage, key, monotonicNs());
}

void StageTrace::mark(const char* stage, int64_t key, int64_t monotonicNs) {
    const int fd = traceFile();
    if (fd < 0)
        return;
    // One write per line: appends of a line this short land whole, whichever thread writes.
    char line[96];
    int n = std::snprintf(line, sizeof line, "%s %lld %lld\n", stage, (long long)key, (long long)monotonicNs);
    if (n > 0 && size_t(n) < sizeof line)
        while (::write(fd, line, size_t(n)) < 0 && errno == EINTR) {
        }
}

int64_t StageTrace::stripKey(double wallSeconds) {
    return std::llround(wallSeconds / 1e-4); // as the strip rounds it
}

} // namespace tavlo
