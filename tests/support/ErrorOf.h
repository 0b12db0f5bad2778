#pragma once

#include "TavloCore/Error.h"

#include <stdexcept>

namespace tavlo::test {

// The error value that `f` throws as Error<E>; fails the calling test through an exception otherwise.
template <class E, class F>
E errorOf(F&& f) {
    try {
        f();
    } catch (const Error<E>& e) {
        return e.value;
    }
    throw std::runtime_error("expected an error, none was thrown");
}

} // namespace tavlo::test
