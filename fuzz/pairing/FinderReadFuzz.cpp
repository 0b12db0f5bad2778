// Version-2 find requests as the phone reads them. The input is read as it is, and once more with a
// correct MAC appended, so that the length and name rules are reached behind the proof.
#include "FuzzInput.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/Finder.h"

using namespace tavlo;

namespace {

void check(ByteView datagram, ByteView token) {
    auto request = Finder::read(datagram, token);
    if (!request)
        return;
    fuzz::require(datagram.size() >= 66 && datagram.size() <= 114 && datagram.size() == 66u + datagram[33]);
    fuzz::require(request->id.size() == 16 && request->name.size() <= maxPairingName);
    fuzz::require(clipName(request->name) == request->name);
    fuzz::require(request->flags == datagram[24]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes token(16, 0x42);
    check(fuzz::bytes(data, size), token);
    if (size >= 8) {
        Bytes sealed(data, data + size);
        Digest mac =
            hmacSha256(token, {ByteView(reinterpret_cast<const uint8_t*>(Finder::requestV2Label.data()),
                                        Finder::requestV2Label.size()),
                               ByteView(sealed).subspan(8)});
        append(sealed, mac);
        check(sealed, token);
    }
    return 0;
}
