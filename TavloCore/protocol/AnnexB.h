#pragma once

#include "TavloCore/Bytes.h"

#include <optional>
#include <vector>

namespace tavlo {

// H.264 in its two byte forms: Annex B (units separated by 00 00 01 or 00 00 00 01; we always write the
// 4-byte code) on the wire, and big-endian length prefixes for the codec.
namespace AnnexB {

inline constexpr uint8_t idrSlice = 5;
inline constexpr uint8_t sequenceParameterSet = 7;
inline constexpr uint8_t pictureParameterSet = 8;
inline constexpr uint8_t accessUnitDelimiter = 9;
inline constexpr uint8_t startCode[4] = {0, 0, 0, 1};

// A unit's header byte and payload, without its start code: [begin, end) in the buffer.
struct Range {
    size_t begin;
    size_t end;
    size_t size() const { return end - begin; }
    bool operator==(const Range&) const = default;
};

struct ParameterSets {
    Bytes sps;
    Bytes pps;
    bool operator==(const ParameterSets&) const = default;
};

// The units in order, none empty. Bytes before the first start code belong to no unit.
std::vector<Range> units(ByteView buffer);

// The unit's type: the low 5 bits of its first byte.
uint8_t type(ByteView buffer, Range unit);

bool hasIDR(ByteView buffer);

// The first sequence and the first picture parameter set, or nothing when either is missing.
std::optional<ParameterSets> parameterSets(ByteView buffer);

// Every unit but parameter sets and delimiters, each behind its length in 4 bytes.
Bytes toLengthPrefixed(ByteView buffer);

// Annex B with 4-byte start codes, or nothing for a length size outside 1...4, a zero length or a
// length running past the end.
std::optional<Bytes> fromLengthPrefixed(ByteView buffer, int lengthSize);

} // namespace AnnexB

} // namespace tavlo
