#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace tavlo::test {

// While it lives, a process (this one by default) can make no new descriptor: its soft limit is set to
// the lowest free descriptor number. The old limit comes back when it goes.
class DescriptorShortage {
public:
    // Throws std::runtime_error when the limit cannot be read or set.
    explicit DescriptorShortage(pid_t pid = 0);
    ~DescriptorShortage();
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    pid_t pid_;
    rlimit saved_{};
};

// User and system time the process has used so far, in seconds (this one by default).
double cpuSeconds(pid_t pid = 0);

} // namespace tavlo::test
