// Annex B and length-prefixed buffers from the network: every unit lies inside the buffer and is not
// empty, and converting to length-prefixed form and back keeps every unit but parameter sets and
// delimiters, byte for byte.
#include "TavloCore/protocol/AnnexB.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView buffer(data, size);
    auto units = AnnexB::units(buffer);
    size_t previousEnd = 0;
    for (AnnexB::Range unit : units) {
        if (unit.begin >= unit.end || unit.end > size || unit.begin < previousEnd)
            std::abort();
        previousEnd = unit.end;
    }
    AnnexB::hasIDR(buffer);
    AnnexB::parameterSets(buffer);

    Bytes prefixed = AnnexB::toLengthPrefixed(buffer);
    auto back = AnnexB::fromLengthPrefixed(prefixed, 4);
    if (!back)
        std::abort();
    Bytes expected;
    for (AnnexB::Range unit : units) {
        uint8_t type = AnnexB::type(buffer, unit);
        if (type == 7 || type == 8 || type == 9)
            continue;
        expected.insert(expected.end(), std::begin(AnnexB::startCode), std::end(AnnexB::startCode));
        expected.insert(expected.end(), data + unit.begin, data + unit.end);
    }
    // Units that end in zeros, or contain 00 00 01 after conversion, split differently when re-read, so
    // the bytes are compared rather than re-parsed.
    if (*back != expected)
        std::abort();

    for (int lengthSize = 0; lengthSize <= 5; ++lengthSize)
        AnnexB::fromLengthPrefixed(buffer, lengthSize);
    return 0;
}
