/*
 * Waits for a descriptor with poll, holding a Use for the length of each poll so that its number
 * cannot be reused meanwhile.
 */
#include "TavloCore/net/SocketWait.h"

#include "TavloCore/Clock.h"
#include "TavloCore/net/SocketError.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tavlo {

void waitSliced(SocketDescriptor& descriptor, short events, double deadline) {
    for (;;) {
        auto use = descriptor.use();
        double remaining = deadline - monotonicNow();
        if (remaining <= 0)
            fail(SocketError::timedOut());
        pollfd entry{use.fd(), events, 0};
        // The cast truncates, so the extra 1 ms keeps a tiny remainder from becoming a zero
        // timeout that would spin: 0.0004 s gives 0 + 1 = 1 ms, and 5 s gives 100 + 1 = 101 ms.
        int ready = ::poll(&entry, 1, int(std::min(remaining, 0.1) * 1000) + 1);
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            fail(SocketError::failed(errno));
    }
}

bool pollOnce(SocketDescriptor& descriptor, short events, double timeout) {
    auto use = descriptor.use();
    pollfd entry{use.fd(), events, 0};
    return ::poll(&entry, 1, int(timeout * 1000)) > 0;
}

bool acceptMustWait(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace tavlo
