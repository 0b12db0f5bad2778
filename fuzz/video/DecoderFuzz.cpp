// Parameter sets and access units as a phone sends them, through the whole receiving picture path:
// whatever arrives, configuring, decoding and rendering never crash or touch memory they do not own,
// and every published picture is a whole 1920 × 1080 frame.
//
// Input: one byte choosing the rotation, the parameter sets behind a 2-byte length, then access units,
// each behind a 2-byte length.
#include "TavloCore/Error.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/receiver/Decoder.h"

#include <cstdlib>

using namespace tavlo;

namespace {

bool take(const uint8_t*& data, size_t& size, ByteView& out) {
    if (size < 2)
        return false;
    size_t length = size_t(data[0]) << 8 | data[1];
    if (length > size - 2)
        length = size - 2;
    out = ByteView(data + 2, length);
    data += 2 + length;
    size -= 2 + length;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const int rotations[] = {0, 90, 180, 270};
    int rotation = rotations[data[0] % 4];
    ++data;
    --size;
    ByteView sets;
    if (!take(data, size, sets))
        return 0;

    Decoder decoder(
        [](std::shared_ptr<PixelBuffer> picture, double) {
            if (!picture || picture->width() != Decoder::outputWidth ||
                picture->height() != Decoder::outputHeight)
                std::abort();
            volatile uint8_t first = picture->data()[0], last = picture->data()[picture->size() - 1];
            (void)first;
            (void)last;
        },
        1);
    try {
        decoder.configure(30, sets);
    } catch (const Error<Decoder::Failure>&) {
        return 0;
    }
    ByteView unit;
    int64_t pts = 0;
    while (take(data, size, unit)) {
        decoder.decode(unit, pts, AnnexB::hasIDR(unit), rotation);
        pts += 33'333;
    }
    return 0;
}
