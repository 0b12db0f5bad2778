/*
 * Carries one pairing code from display to a single accepted answer. next records a nonce in
 * pending_ and builds the request around it; accept takes only an answer that echoes such a nonce
 * while it is fresh, then decrypts the token and port. Both stop working once the code is consumed
 * or its lifetime is over.
 */
#include "TavloCore/pairing/QrChallenge.h"

#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/pairing/Finder.h"

#include <algorithm>

namespace tavlo {

QrChallenge::QrChallenge(double now, const Session& session, const Secret& secret)
    : session_(session), secret_(secret), started_(now) {}

bool QrChallenge::active(double now) const {
    return !consumed_ && now - started_ < lifetime;
}

std::string QrChallenge::qrText() const {
    return std::string(linkPrefix) + Hex::encode(session_) + "/" + Hex::encode(secret_);
}

std::optional<Bytes> QrChallenge::next(double now, ByteView nonce) {
    if (consumed_ || now - started_ >= lifetime || nonce.size() != nonceSize)
        return std::nullopt;
    std::erase_if(pending_, [&](const Pending& p) { return now - p.at >= freshness; });
    // Makes room before adding, so the list never exceeds eight; a ninth nonce pushes out the
    // oldest, whose answer is then refused.
    while (pending_.size() >= maxPending)
        pending_.erase(pending_.begin());
    pending_.push_back({Bytes(nonce.begin(), nonce.end()), now});

    Bytes out(Finder::qrRequestTag.begin(), Finder::qrRequestTag.end());
    append(out, session_);
    append(out, nonce);
    append(out, hmacSha256(secret_, {out})); // this MAC, unlike the find MACs, covers the tag
    return out;
}

std::optional<QrChallenge::Paired> QrChallenge::accept(ByteView datagram, double now) {
    if (consumed_ || now - started_ >= lifetime || datagram.size() != answerSize)
        return std::nullopt;
    if (!std::equal(Finder::qrAnswerTag.begin(), Finder::qrAnswerTag.end(), datagram.begin()) ||
        !std::equal(session_.begin(), session_.end(), datagram.begin() + 8))
        return std::nullopt;
    ByteView echoed = datagram.subspan(16, nonceSize);
    bool known = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
        // Age is tested again because old nonces leave the list only when next runs.
        return now - p.at < freshness &&
               std::equal(p.nonce.begin(), p.nonce.end(), echoed.begin(), echoed.end());
    });
    if (!known)
        return std::nullopt;

    uint8_t plain[20];
    AesGcm box(secret_);
    // The 76 bytes are tag 8, session 8, echoed nonce 12, AES-GCM nonce 12, ciphertext 20 and
    // authentication tag 16, hence the offsets 28, 40 and 60.
    if (!box.open(datagram.subspan(28, 12), datagram.subspan(0, 40),
                  {{datagram.data() + 40, plain, sizeof plain}}, datagram.data() + 60))
        return std::nullopt;
    uint16_t port = BigEndian::read16(plain + 16);
    if (port == 0 || plain[18] != 0 || plain[19] != 0)
        return std::nullopt;
    // Set only after the last check, so a refused answer leaves the code usable, while a repeat of
    // the accepted one gets nothing.
    consumed_ = true;
    pending_.clear();
    return Paired{Bytes(plain, plain + 16), port};
}

} // namespace tavlo
