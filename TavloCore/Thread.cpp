#include "TavloCore/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace tavlo {

void nameCurrentThread(std::string_view name) {
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

int usableCores() {
    // The kernel refuses a set smaller than its own (machines with more than 1024 CPUs): grow it.
    for (int size = CPU_SETSIZE; size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int result = sched_getaffinity(0, bytes, set);
        const int count = CPU_COUNT_S(bytes, set);
        const int error = errno;
        CPU_FREE(set);
        if (result == 0)
            return std::max(count, 1);
        if (error != EINVAL)
            break;
    }
    return int(std::max(std::thread::hardware_concurrency(), 1u));
}

} // namespace tavlo
