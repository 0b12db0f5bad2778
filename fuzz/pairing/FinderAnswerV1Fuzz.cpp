// Version-1 requests as the phone reads them: arbitrary datagrams give nothing or the answer to their
// nonce, and a request built for any nonce is answered, with an answer the computer accepts.
#include "FuzzInput.h"
#include "TavloCore/pairing/Finder.h"

#include <algorithm>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes token(16, 0x42);
    if (auto answer = Finder::answerV1(fuzz::bytes(data, size), token, 5960)) {
        fuzz::require(size == Finder::requestV1Size && answer->size() == Finder::answerV1Size);
        fuzz::require(std::equal(data + 8, data + 24, answer->begin() + 8));
    }
    if (size >= 18) {
        Finder::Nonce nonce;
        std::copy_n(data, nonce.size(), nonce.begin());
        uint16_t port = BigEndian::read16(data + 16);
        auto answer = Finder::answerV1(Finder::requestV1(token, nonce), token, port);
        fuzz::require(answer.has_value() == (port != 0));
        if (answer)
            fuzz::require(Finder::readResponseV1(*answer, token, nonce) == port);
    }
    return 0;
}
