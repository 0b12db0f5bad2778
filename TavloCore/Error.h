#pragma once

#include <exception>

namespace tavlo {

// The one way failures travel: an operation throws Error<E> carrying the small enumeration E of its
// subsystem, and callers catch it by that type and pass it up unchanged. User-facing text is made from
// the value in one place per side; what() is only for diagnostics.
template <class E>
class Error : public std::exception {
public:
    explicit Error(E value) : value(value) {}
    const char* what() const noexcept override { return describe(value); }

    E value;
};

// Throws Error<E>. Each enumeration supplies `const char* describe(E)` next to its definition.
template <class E>
[[noreturn]] void fail(E value) {
    throw Error<E>(value);
}

} // namespace tavlo
