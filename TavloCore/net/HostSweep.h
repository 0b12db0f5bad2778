#pragma once

#include <cstdint>
#include <vector>

namespace tavlo {

// Walks a host list a few addresses at a time, cyclically. The position survives updates that bring
// the same list, so a rescan every few seconds does not restart the walk.
struct HostSweep {
    std::vector<uint32_t> hosts;
    int at = 0; // index of the next host to hand out

    // Takes a new list; restarts from its first host only when it differs from the current one.
    void update(const std::vector<uint32_t>& list);

    // The next min(count, hosts) hosts, wrapping at the end of the list.
    std::vector<uint32_t> next(int count);
};

} // namespace tavlo
