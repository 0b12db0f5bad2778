#include "TavloCore/audio/AudioPayload.h"

namespace tavlo {

Bytes AudioPayload::encode() const {
    Bytes out;
    out.reserve(headerSize + packet.size());
    BigEndian::append64(out, uint64_t(captureUs));
    append(out, packet);
    return out;
}

std::optional<AudioPayload> AudioPayload::decode(ByteView payload) {
    if (payload.size() <= headerSize || payload.size() > headerSize + maxPacket)
        return std::nullopt;
    return AudioPayload{int64_t(BigEndian::read64(payload.data())),
                        Bytes(payload.begin() + headerSize, payload.end())};
}

} // namespace tavlo
