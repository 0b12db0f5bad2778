// The check on a browser's access units: anything it takes starts with a start code and has a slice,
// and is taken as a key frame exactly when it holds an IDR slice.
#include "TavloCore/protocol/AnnexB.h"
#include "app/webphone/WebPhoneStream.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView unit(data, size);
    bool asKey = WebPhoneStream::isAnnexB(unit, true), asDelta = WebPhoneStream::isAnnexB(unit, false);
    if (asKey && asDelta)
        std::abort();
    if ((asKey || asDelta) && (size < 3 || data[0] != 0 || data[1] != 0 || AnnexB::units(unit).empty()))
        std::abort();
    if ((asKey && !AnnexB::hasIDR(unit)) || (asDelta && AnnexB::hasIDR(unit)))
        std::abort();
    return 0;
}
