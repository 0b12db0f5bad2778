// QR requests as the phone checks them: arbitrary datagrams are answered only when they are exact
// requests for the code, and a genuine request for any nonce gets an answer the computer accepts.
#include "FuzzInput.h"
#include "TavloCore/pairing/QrChallenge.h"
#include "TavloCore/pairing/QrPairing.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QrChallenge::Session session;
    session.fill(0xC0);
    QrChallenge::Secret secret;
    secret.fill(0xD0);
    const Bytes token(16, 0x42);
    const Bytes answerNonce(12, 0xF0);

    QrPairing pairing(session, secret);
    if (auto answer = pairing.respond(fuzz::bytes(data, size), token, 5960, answerNonce))
        fuzz::require(size == QrChallenge::requestSize && answer->size() == QrChallenge::answerSize);

    if (size >= 12) {
        QrChallenge challenge(0, session, secret);
        Bytes request = *challenge.next(0, fuzz::bytes(data, 12));
        auto answer = pairing.respond(request, token, 5960, answerNonce);
        fuzz::require(answer.has_value());
        auto paired = challenge.accept(*answer, 1);
        fuzz::require(paired && paired->token == token && paired->port == 5960);
    }
    return 0;
}
