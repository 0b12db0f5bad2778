#pragma once

#include "TavloCore/Bytes.h"
#include "camera-extension/interface/UniqueFd.h"

namespace tavlo {

// Whole messages over a Unix sequenced-packet socket, each with at most one descriptor beside it
// (SCM_RIGHTS). Neither call ever blocks, and neither raises SIGPIPE.
namespace SeqPacket {

enum class Result {
    done,       // sent, or one message received
    wouldBlock, // the socket's buffer is full (send) or empty (receive)
    closed,     // the other end has gone
    failed,     // any other error, or a message too long or with more than one descriptor
};

Result send(int socket, ByteView message, int descriptor = -1);

// Receives one message of at most `maxSize` bytes into `message`, and its descriptor, if any, into
// `descriptor` (close-on-exec). Extra descriptors are closed and make the message `failed`.
Result receive(int socket, Bytes& message, UniqueFd& descriptor, size_t maxSize);

} // namespace SeqPacket

} // namespace tavlo
