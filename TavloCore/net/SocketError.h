#pragma once

#include "TavloCore/Error.h"

#include <cstdint>

namespace tavlo {

// The error of every socket operation.
struct SocketError {
    enum class Kind { failed, closed, timedOut };

    static SocketError failed(int32_t code) { return {Kind::failed, code}; }
    static SocketError closed() { return {Kind::closed, 0}; }
    static SocketError timedOut() { return {Kind::timedOut, 0}; }

    bool operator==(const SocketError&) const = default;

    Kind kind;
    int32_t code; // the errno or SO_ERROR value of `failed`; 0 otherwise
};

const char* describe(SocketError error);

} // namespace tavlo
