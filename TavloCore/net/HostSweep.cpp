#include "TavloCore/net/HostSweep.h"

#include <algorithm>

namespace tavlo {

void HostSweep::update(const std::vector<uint32_t>& list) {
    if (list == hosts)
        return;
    hosts = list;
    at = 0;
}

std::vector<uint32_t> HostSweep::next(int count) {
    int size = int(hosts.size());
    int n = std::min(std::max(count, 0), size);
    std::vector<uint32_t> out;
    if (n == 0)
        return out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        out.push_back(hosts[size_t((at + i) % size)]);
    at = (at + n) % size;
    return out;
}

} // namespace tavlo
