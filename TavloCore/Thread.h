#pragma once

#include <string_view>

namespace tavlo {

// Names the calling thread. Linux keeps at most 15 bytes of a thread name, so longer names are cut.
void nameCurrentThread(std::string_view name);

// The cores the calling thread may run on (its CPU set, as taskset, cpuset cgroups and containers
// narrow it; threads it starts inherit it), at least 1. Every pool and codec sizes its threads from
// this: the machine's core count would put several threads on each permitted core.
int usableCores();

} // namespace tavlo
