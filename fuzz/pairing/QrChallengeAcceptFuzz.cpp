// QR answers as the computer checks them. A refused answer never consumes the code; the input is also
// sealed as a genuine answer's plaintext, which is accepted exactly when its port is not 0 and its last
// two bytes are 0.
#include "FuzzInput.h"
#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/pairing/QrChallenge.h"

#include <algorithm>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QrChallenge::Session session;
    session.fill(0xC0);
    QrChallenge::Secret secret;
    secret.fill(0xD0);
    const Bytes nonce(12, 0xE0);

    QrChallenge challenge(0, session, secret);
    Bytes request = *challenge.next(0, nonce);
    auto paired = challenge.accept(fuzz::bytes(data, size), 1);
    fuzz::require(challenge.consumed() == paired.has_value());
    if (paired)
        fuzz::require(size == QrChallenge::answerSize && paired->port != 0 && paired->token.size() == 16);

    if (size >= 20 && !paired) {
        Bytes answer(request.begin(), request.begin() + 28);
        std::copy_n("TVLQ1RSP", 8, answer.begin());
        answer.insert(answer.end(), 12, 0xF0);
        answer.resize(QrChallenge::answerSize);
        AesGcm box(secret);
        box.seal(ByteView(answer).subspan(28, 12), ByteView(answer).subspan(0, 40),
                 {{data, answer.data() + 40, 20}}, answer.data() + 60);
        bool valid = BigEndian::read16(data + 16) != 0 && data[18] == 0 && data[19] == 0;
        auto genuine = challenge.accept(answer, 1);
        fuzz::require(genuine.has_value() == valid);
        if (genuine)
            fuzz::require(std::equal(genuine->token.begin(), genuine->token.end(), data));
    }
    return 0;
}
