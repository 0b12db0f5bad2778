// Version-2 answers as the computer reads them: arbitrary datagrams give nothing or a clipped name, and
// an answer built from any port and name reads back exactly when the name is valid UTF-8 of at most
// 48 bytes.
#include "FuzzInput.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/Utf8.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes token(16, 0x42);
    Finder::Nonce nonce{};
    nonce.fill(0x17);
    if (auto answer = Finder::readResponseV2(fuzz::bytes(data, size), token, nonce))
        fuzz::require(answer->name.size() <= maxPairingName && clipName(answer->name) == answer->name);

    if (size >= 2) {
        uint16_t port = BigEndian::read16(data);
        std::string_view name = fuzz::text(data + 2, size - 2);
        auto read = Finder::readResponseV2(Finder::response(token, nonce, port, name), token, nonce);
        bool expected = name.size() <= maxPairingName && Utf8::decode(name) == name;
        fuzz::require(read.has_value() == expected);
        if (read)
            fuzz::require(read->port == port && read->name == clipName(name));
    }
    return 0;
}
