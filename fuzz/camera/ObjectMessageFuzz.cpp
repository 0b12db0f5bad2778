// Object interface messages from a peer: parse never fails but with malformed, and what parses encodes
// back to exactly the same bytes.
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectMessage.h"

#include <cstdlib>
#include <cstring>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ObjectMessage message;
    try {
        message = ObjectMessage::parse(ByteView(data, size));
    } catch (const Error<ObjectError>& e) {
        if (e.value != ObjectError::malformed)
            std::abort();
        return 0;
    }
    Bytes again = message.encoded();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
