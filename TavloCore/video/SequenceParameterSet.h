#pragma once

#include "TavloCore/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavlo {

// What an H.264 sequence parameter set says about the order its pictures are shown in, read from the
// set a phone sends. Only the fields up to the VUI's bitstream restriction are walked; every read is
// checked against the end of the set and every count against the range the syntax allows, so a damaged
// or hostile set is refused, never read past.
struct SequenceParameterSet {
    int profile = 0;
    int pictureOrderCountType = 0; // 2: pictures are shown in decoding order
    bool vuiPresent = false;
    bool bitstreamRestriction = false; // the VUI states the reorder depth below
    int maxNumReorderFrames = 0;       // with bitstreamRestriction
    int maxDecFrameBuffering = 0;      // with bitstreamRestriction
    // Position of bitstream_restriction_flag in the RBSP (the set with its header byte and emulation
    // prevention bytes removed), when the VUI is present.
    size_t restrictionFlagBit = 0;

    // Reads a set given as one NAL unit (header byte included, as in a config record). Nothing when
    // it is not a complete, valid SPS.
    static std::optional<SequenceParameterSet> parse(ByteView unit);

    // Whether a decoder may have to hold pictures back to show them in order: false only when the set
    // promises display order is decoding order (picture order type 2, or a stated reorder depth of 0).
    bool mayReorder() const;

    // The same set with bitstream_restriction_flag written as 0 and everything after it dropped, as
    // encoders that leave the restriction out send it; nothing when `unit` does not parse or has no VUI.
    // For test senders: it makes a stream that reorders without saying how deep.
    static std::optional<Bytes> withoutBitstreamRestriction(ByteView unit);

    // The RBSP of a NAL unit's payload (header byte excluded): emulation prevention bytes removed.
    static Bytes unescape(ByteView payload);
    // The payload for an RBSP: an emulation prevention byte wherever two zeros meet a byte up to 3.
    static Bytes escape(ByteView rbsp);
};

} // namespace tavlo
