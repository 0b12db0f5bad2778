// Config payloads as the computer reads them: decoding fails only with shortConfiguration, and what it
// accepts is within the lists and encodes back to the same bytes.
#include "TavloCore/protocol/ConfigPayload.h"
#include "TavloCore/protocol/ProtocolError.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConfigPayload config;
    try {
        config = ConfigPayload::decode(ByteView(data, size));
    } catch (const Error<ProtocolError>& e) {
        if (e.value != ProtocolError::shortConfiguration)
            std::abort();
        return 0;
    }
    if (size < ConfigPayload::headerSize || config.fps < 1 || config.fps > 60 ||
        config.parameterSets.size() != size - ConfigPayload::headerSize ||
        ConfigPayload::encode(config.width, config.height, config.fps, config.parameterSets) !=
            Bytes(data, data + size))
        std::abort();
    return 0;
}
