// Timing payloads: decode gives a value exactly for 12 bytes or more, its fields are the bytes at their
// offsets, and what it gives encodes back to the first 12 bytes when valid is written as 0 or 1.
#include "TavloCore/protocol/TimingPayload.h"

#include <cstdlib>
#include <cstring>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<TimingPayload> timing = TimingPayload::decode(ByteView(data, size));
    if (timing.has_value() != (size >= TimingPayload::size))
        std::abort();
    if (!timing)
        return 0;
    const uint32_t valid = BigEndian::read32(data + 8);
    if (timing->captureToSendUs != BigEndian::read32(data) ||
        timing->transferUs != BigEndian::read32(data + 4) || timing->valid != (valid == 1))
        std::abort();
    const Bytes again = timing->encode();
    if (again.size() != TimingPayload::size ||
        (valid <= 1 && std::memcmp(again.data(), data, again.size()) != 0))
        std::abort();
    return 0;
}
