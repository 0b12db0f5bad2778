#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavlo::test {

// Ends a death test's child with its findings as the exit status (0: all held), `what` on standard
// error first. It does not unwind: keychain calls still waiting are never joined, and the test bus must
// not go away under them.
[[noreturn]] inline void finishChild(int code, const char* what = nullptr) {
    if (what)
        std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace tavlo::test
