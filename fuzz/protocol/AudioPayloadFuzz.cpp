// Audio payloads: decode gives a value exactly for 9 to 1283 bytes, its capture time is the first 8
// bytes and its packet the rest, and what it gives encodes back to the same bytes.
#include "TavloCore/audio/AudioPayload.h"

#include <cstdlib>
#include <cstring>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<AudioPayload> audio = AudioPayload::decode(ByteView(data, size));
    const bool fits =
        size > AudioPayload::headerSize && size <= AudioPayload::headerSize + AudioPayload::maxPacket;
    if (audio.has_value() != fits)
        std::abort();
    if (!audio)
        return 0;
    if (audio->captureUs != int64_t(BigEndian::read64(data)) ||
        audio->packet.size() != size - AudioPayload::headerSize)
        std::abort();
    const Bytes again = audio->encode();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
