// Pairing links as the phone reads a scanned text: a text is accepted only with the exact shape, and
// the link made from the code it names reads back as the same code.
#include "FuzzInput.h"
#include "TavloCore/pairing/QrChallenge.h"
#include "TavloCore/pairing/QrPairing.h"
#include "TavloCore/pairing/Utf8.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto pairing = QrPairing::fromLink(fuzz::text(data, size));
    if (!pairing)
        return 0;
    fuzz::require(Utf8::trimmed(fuzz::text(data, size)).size() == 62);
    QrChallenge::Secret anySecret{};
    std::string again = QrChallenge(0, pairing->session(), anySecret).qrText();
    auto reread = QrPairing::fromLink(again);
    fuzz::require(reread && reread->session() == pairing->session());
    return 0;
}
