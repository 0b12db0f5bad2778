#include "TavloCore/protocol/KeySchedule.h"

#include "TavloCore/Crypto/Sha256.h"

#include <algorithm>

namespace tavlo::KeySchedule {

namespace {

// Character arrays, not string views: the label's bytes are hashed, and a view of a header constant
// has been seen to point at two different copies under some optimisers.
constexpr uint8_t phoneLabel[] = {'p', 'h', 'o', 'n', 'e'};
constexpr uint8_t computerLabel[] = {'p', 'c'};

Prefix prefix(ByteView label, ByteView salt, ByteView clientNonce) {
    Digest digest = sha256({label, salt, clientNonce});
    return {digest[0], digest[1], digest[2], digest[3]};
}

} // namespace

Key recordKey(ByteView token, ByteView salt) {
    Digest digest = sha256({token, salt});
    Key key;
    std::copy_n(digest.begin(), key.size(), key.begin());
    return key;
}

Prefix phonePrefix(ByteView salt, ByteView clientNonce) {
    return prefix(phoneLabel, salt, clientNonce);
}

Prefix computerPrefix(ByteView salt, ByteView clientNonce) {
    return prefix(computerLabel, salt, clientNonce);
}

} // namespace tavlo::KeySchedule
