#pragma once

#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/sender/StreamServer.h"

#include <exception>
#include <variant>

namespace tavlo {

// Why a served connection ended with an error, or why a computer that spoke failed its handshake: the
// error value itself, passed up unchanged.
struct SessionFailure {
    // The watchdog found a receipt overdue and cut the connection.
    struct ReceiptDeadline {
        bool operator==(const ReceiptDeadline&) const = default;
    };
    // An error of no enumeration of the stream (a library's own exception).
    struct Other {
        bool operator==(const Other&) const = default;
    };
    using Cause =
        std::variant<ReceiptDeadline, StreamServer::StreamFailure, ProtocolError, SocketError, Other>;

    // The value the exception carries, or Other.
    static SessionFailure of(const std::exception_ptr& error);

    bool operator==(const SessionFailure&) const = default;

    Cause cause;
};

// The cause's name ("receipt deadline", or the enumeration's description), for diagnostics.
const char* describe(const SessionFailure& failure);

} // namespace tavlo
