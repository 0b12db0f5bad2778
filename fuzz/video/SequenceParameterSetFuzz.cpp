// A sequence parameter set as a phone sends it: reading it never touches memory outside the set, every
// field it returns lies in the range the syntax allows, the flag position lies inside the set, and the
// set rewritten without its bitstream restriction reads back the same up to the flag. Escaping and
// unescaping the payload round-trip.
#include "TavloCore/video/SequenceParameterSet.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView unit(data, size);
    if (size > 0) {
        Bytes rbsp = SequenceParameterSet::unescape(unit.subspan(1));
        if (SequenceParameterSet::unescape(SequenceParameterSet::escape(rbsp)) != rbsp)
            std::abort();
    }
    auto sps = SequenceParameterSet::parse(unit);
    if (!sps)
        return 0;
    if (sps->pictureOrderCountType < 0 || sps->pictureOrderCountType > 2 || sps->maxNumReorderFrames < 0 ||
        sps->maxNumReorderFrames > sps->maxDecFrameBuffering || sps->maxDecFrameBuffering > 16)
        std::abort();
    if (sps->vuiPresent && sps->restrictionFlagBit >= size * 8)
        std::abort();
    sps->mayReorder();
    auto stripped = SequenceParameterSet::withoutBitstreamRestriction(unit);
    if (stripped.has_value() != sps->vuiPresent)
        std::abort();
    if (stripped) {
        auto again = SequenceParameterSet::parse(*stripped);
        if (!again || again->bitstreamRestriction || again->restrictionFlagBit != sps->restrictionFlagBit ||
            again->profile != sps->profile || again->pictureOrderCountType != sps->pictureOrderCountType)
            std::abort();
    }
    return 0;
}
