#include "TavloCore/pairing/ClipName.h"

#include "TavloCore/pairing/Utf8.h"

namespace tavlo {

std::string clipName(std::string_view name) {
    std::string out;
    Utf8::forEachScalar(name, [&](char32_t scalar, std::string_view encoded) {
        if (scalar < 0x20 || scalar == 0x7F)
            return true;
        // Once one scalar does not fit, the rest is dropped, even shorter scalars later on.
        if (out.size() + encoded.size() > maxPairingName)
            return false;
        out.append(encoded);
        return true;
    });
    return out;
}

} // namespace tavlo
