/*
 * Writes and reads the stream configuration: three big-endian numbers, then the parameter sets as
 * they are. The limits are enforced in decode() alone; encode() writes whatever it is given.
 */
#include "TavloCore/protocol/ConfigPayload.h"

#include "TavloCore/protocol/ProtocolError.h"

namespace tavlo {

namespace {

bool allowedWidth(uint32_t width) {
    return width == 1280 || width == 1920 || width == 3840;
}

bool allowedHeight(uint32_t height) {
    return height == 720 || height == 1080 || height == 2160;
}

} // namespace

Bytes ConfigPayload::encode(uint32_t width, uint32_t height, uint32_t fps, ByteView parameterSets) {
    Bytes out;
    out.reserve(headerSize + parameterSets.size());
    BigEndian::append32(out, width);
    BigEndian::append32(out, height);
    BigEndian::append32(out, fps);
    append(out, parameterSets);
    return out;
}

ConfigPayload ConfigPayload::decode(ByteView payload) {
    // Has to come before the reads, which take 12 bytes without checking the length themselves.
    if (payload.size() < headerSize)
        fail(ProtocolError::shortConfiguration);
    ConfigPayload config;
    config.width = BigEndian::read32(payload.data());
    config.height = BigEndian::read32(payload.data() + 4);
    config.fps = BigEndian::read32(payload.data() + 8);
    if (config.fps < 1 || config.fps > 60 || !allowedWidth(config.width) || !allowedHeight(config.height))
        fail(ProtocolError::shortConfiguration);
    // Empty when the payload is exactly 12 bytes, which is accepted; a caller that needs parameter
    // sets has to check.
    config.parameterSets = payload.subspan(headerSize);
    return config;
}

} // namespace tavlo
