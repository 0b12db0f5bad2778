#pragma once

#include "TavloCore/net/SocketDescriptor.h"

namespace tavlo {

// Waits in poll slices of at most 0.1 s (+1 ms) until the descriptor is ready for `events`, looking the
// descriptor up again before every slice so that a close from another thread ends the wait.
// Throws SocketError closed, timedOut (the deadline passed) or failed (poll failed).
void waitSliced(SocketDescriptor& descriptor, short events, double deadline);

// One poll of trunc(timeout × 1000) ms; true when the descriptor became ready.
bool pollOnce(SocketDescriptor& descriptor, short events, double timeout);

// True when accept() failed for want of descriptors or kernel memory. The connection stays queued and
// the listening socket readable, so a caller that polls again at once spins until the shortage ends.
bool acceptMustWait(int error);

} // namespace tavlo
