#include "TavloCore/Crypto/ByteHelpers.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tavlo {

Bytes randomBytes(size_t count) {
    Bytes out(count);
    size_t done = 0;
    while (done < count) {
        int chunk = int(std::min<size_t>(count - done, INT_MAX));
        if (RAND_bytes(out.data() + done, chunk) != 1) {
            std::fputs("The system random generator failed\n", stderr);
            std::abort();
        }
        done += size_t(chunk);
    }
    return out;
}

Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size())
        return false;
    // volatile keeps the compiler from turning the loop into an early-exit compare.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff = diff | uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace tavlo
