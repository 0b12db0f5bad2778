// Plaintext records: decode never fails but with invalidRecord, and what decodes re-encodes to the same
// bytes apart from the two reserved ones.
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/WireRecord.h"

#include <cstdlib>
#include <cstring>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WireRecord record;
    try {
        record = WireRecord::decode(ByteView(data, size));
    } catch (const Error<ProtocolError>& e) {
        if (e.value != ProtocolError::invalidRecord ||
            (size >= WireRecord::headerSize && size <= WireRecord::maxRecord))
            std::abort();
        return 0;
    }
    Bytes again = record.encoded();
    if (again.size() != size || again[0] != data[0] || again[1] != data[1] ||
        std::memcmp(again.data() + 4, data + 4, size - 4) != 0)
        std::abort();
    WireRecord::rotation(record.flags);
    return 0;
}
