/*
 * Turns a socket error into readable text, which for a failed call is strerror's message for the
 * stored code.
 */
#include "TavloCore/net/SocketError.h"

#include <cstring>

namespace tavlo {

const char* describe(SocketError error) {
    switch (error.kind) {
    case SocketError::Kind::failed:
        return std::strerror(error.code);
    case SocketError::Kind::closed:
        return "socket closed";
    case SocketError::Kind::timedOut:
        return "socket timed out";
    }
    return "socket error";
}

} // namespace tavlo
