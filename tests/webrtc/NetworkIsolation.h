#pragma once

#include <string>

namespace tavlo::test {

// Empty when the test program runs in a network namespace of its own with one veth pair, both ends
// its own (10.254.0.1 on tavlo0): ICE leaves loopback interfaces out, and nothing it gathers or checks
// can leave the machine. Else what failed. Set up before main, before any thread starts.
const std::string& networkIsolation();

} // namespace tavlo::test
