/*
 * Splits Annex B buffers into units and converts between start codes and length prefixes. units()
 * does the parsing, on top of one scan for start codes; the IDR test, the parameter set lookup and
 * toLengthPrefixed() all work on the ranges it returns. Those ranges are offsets, valid only for
 * the buffer they came from. fromLengthPrefixed() goes the other way and parses its input itself.
 */
#include "TavloCore/protocol/AnnexB.h"

#include <cstring>

namespace tavlo::AnnexB {

namespace {
// Calls `found(i)` for every position i at which 00 00 01 starts, in order. Such patterns never
// overlap, so looking for each 01 and checking the two bytes before it finds exactly them, and memchr
// makes a megabyte frame a fast scan.
template <class Found>
void forEachStartCode(ByteView buffer, Found found) {
    const uint8_t* data = buffer.data();
    // A 01 that ends a start code is at index 2 at the earliest, which also keeps the two reads
    // before it inside the buffer.
    size_t i = 2;
    while (i < buffer.size()) {
        const void* one = std::memchr(data + i, 0x01, buffer.size() - i);
        if (!one)
            return;
        size_t at = size_t(static_cast<const uint8_t*>(one) - data);
        if (data[at - 1] == 0 && data[at - 2] == 0)
            found(at - 2);
        i = at + 1;
    }
}
} // namespace

std::vector<Range> units(ByteView buffer) {
    std::vector<Range> out;
    if (buffer.size() < 3)
        return out;
    bool seen = false;
    size_t start = 0;
    // In 00 00 00 01 65 88 00 00 00 01 41 codes are found at 1 and 7. The first sets start to 4;
    // at the second the zero at 6 is left off, giving [4, 6). The last unit, [10, 11), is added
    // after the scan.
    forEachStartCode(buffer, [&](size_t i) {
        if (seen) {
            // One zero before a start code belongs to the 4-byte form, not to the unit.
            size_t end = (i > start && buffer[i - 1] == 0) ? i - 1 : i;
            if (end > start)
                out.push_back({start, end});
        }
        seen = true;
        start = i + 3;
    });
    if (seen && start < buffer.size())
        out.push_back({start, buffer.size()});
    return out;
}

// The unit must not be empty, which holds for those from units(). A first byte of 0x65 gives 5, an
// IDR slice; 0x67 gives 7.
uint8_t type(ByteView buffer, Range unit) {
    return buffer[unit.begin] & 0x1F;
}

bool hasIDR(ByteView buffer) {
    for (Range unit : units(buffer))
        if (type(buffer, unit) == idrSlice)
            return true;
    return false;
}

std::optional<ParameterSets> parameterSets(ByteView buffer) {
    std::optional<Range> sps, pps;
    for (Range unit : units(buffer)) {
        uint8_t t = type(buffer, unit);
        if (t == sequenceParameterSet && !sps)
            sps = unit;
        else if (t == pictureParameterSet && !pps)
            pps = unit;
    }
    if (!sps || !pps)
        return std::nullopt;
    // Copies, so the result stays valid after the buffer is gone.
    auto copy = [&](Range r) { return Bytes(buffer.begin() + r.begin, buffer.begin() + r.end); };
    return ParameterSets{copy(*sps), copy(*pps)};
}

Bytes toLengthPrefixed(ByteView buffer) {
    Bytes out;
    out.reserve(buffer.size());
    for (Range unit : units(buffer)) {
        uint8_t t = type(buffer, unit);
        if (t == sequenceParameterSet || t == pictureParameterSet || t == accessUnitDelimiter)
            continue;
        // A two-byte unit 65 88 becomes 00 00 00 02 65 88.
        BigEndian::append32(out, uint32_t(unit.size()));
        out.insert(out.end(), buffer.begin() + unit.begin, buffer.begin() + unit.end);
    }
    return out;
}

std::optional<Bytes> fromLengthPrefixed(ByteView buffer, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4)
        return std::nullopt;
    Bytes out;
    out.reserve(buffer.size() + 16);
    size_t at = 0;
    while (at < buffer.size()) {
        if (buffer.size() - at < size_t(lengthSize))
            return std::nullopt;
        size_t n = 0;
        // Big-endian: with a length size of 2, the bytes 01 02 give 258.
        for (int k = 0; k < lengthSize; ++k)
            n = n << 8 | buffer[at + size_t(k)];
        at += size_t(lengthSize);
        // Compares with the bytes left instead of adding n to `at`, so a huge length cannot
        // overflow. An empty buffer never gets here and yields empty output, not nothing.
        if (n == 0 || buffer.size() - at < n)
            return std::nullopt;
        out.insert(out.end(), std::begin(startCode), std::end(startCode));
        out.insert(out.end(), buffer.begin() + at, buffer.begin() + at + n);
        at += n;
    }
    return out;
}

} // namespace tavlo::AnnexB
