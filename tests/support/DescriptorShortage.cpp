/*
 * Starves a process of descriptors through its soft limit, and measures processor time, for itself
 * or for another process. RLIMIT_NOFILE bounds descriptor numbers, not how many are open, so the
 * lowest gap is the limit that blocks new ones while higher open ones keep working. For pid 0 both
 * measurements avoid /proc, which would need a free descriptor.
 */
#include "support/DescriptorShortage.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavlo::test {

namespace {

// With 0, 1, 2 and 5 open this gives 3: numbers below 3 are all taken, and 3 itself is out of
// bounds. Closing one of those lower descriptors makes room again.
rlim_t lowestFree(pid_t pid) {
    if (pid == 0) {
        // Listing our own descriptors would hold one more for the listing itself.
        int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (probe < 0)
            throw std::runtime_error("no descriptor is free already");
        ::close(probe);
        return rlim_t(probe);
    }
    std::set<long> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.insert(std::stol(entry.path().filename().string()));
    long lowest = 0;
    while (open.count(lowest))
        ++lowest;
    return rlim_t(lowest);
}

} // namespace

DescriptorShortage::DescriptorShortage(pid_t pid) : pid_(pid) {
    if (prlimit(pid_, RLIMIT_NOFILE, nullptr, &saved_) != 0)
        throw std::runtime_error("cannot read the descriptor limit");
    rlimit lowered = saved_;
    // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft one
    // back without privileges.
    lowered.rlim_cur = lowestFree(pid_);
    if (prlimit(pid_, RLIMIT_NOFILE, &lowered, nullptr) != 0)
        throw std::runtime_error("cannot lower the descriptor limit");
}

DescriptorShortage::~DescriptorShortage() {
    prlimit(pid_, RLIMIT_NOFILE, &saved_, nullptr);
}

double cpuSeconds(pid_t pid) {
    if (pid == 0) {
        // Without a descriptor: it is asked during a shortage too.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = text.rfind(')'); // the name may hold spaces and parentheses
    if (nameEnd == std::string::npos)
        throw std::runtime_error("no such process");
    // Skipping the parenthesis and a space makes the state, field 3, the first one read. Fields 14
    // and 15 are summed: 250 and 50 ticks at 100 per second give 3 seconds.
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stoull(field); // utime, stime
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

} // namespace tavlo::test
