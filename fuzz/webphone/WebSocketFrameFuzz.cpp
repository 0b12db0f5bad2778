// A browser's frame header from the network: a complete header lies inside the input, is masked and
// never longer than 14 bytes; a control frame is short and final; asking for more always asks for
// more than was given. Unmasking twice gives the bytes back, from any offset.
#include "app/webphone/WebSocketFrame.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = WebSocketFrame::parseHeader(ByteView(data, size));
    using Verdict = WebSocketFrame::Verdict;
    if (parsed.verdict == Verdict::complete) {
        const auto& h = parsed.header;
        if (h.size > WebSocketFrame::longestHeader || h.size > size || !(data[1] & 0x80))
            std::abort();
        if ((h.opcode & 0x08) && (!h.fin || h.length > 125))
            std::abort();
        if (h.length >> 63)
            std::abort();
        Bytes payload(data + h.size, data + size);
        Bytes copy = payload;
        uint64_t offset = size ? data[0] : 0;
        WebSocketFrame::unmask(copy.data(), copy.size(), h.mask, offset);
        WebSocketFrame::unmask(copy.data(), copy.size(), h.mask, offset);
        if (copy != payload)
            std::abort();
    } else if (parsed.verdict == Verdict::needMore) {
        if (parsed.need <= size || parsed.need > WebSocketFrame::longestHeader)
            std::abort();
    }
    return 0;
}
