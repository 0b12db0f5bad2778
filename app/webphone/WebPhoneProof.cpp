/*
 * Derives the proofs and the token-sealing key from one secret with a single keyed hash. A
 * different label for each purpose keeps a page's proof from passing as the computer's or
 * revealing the sealing key. sealToken and openToken derive the same key from the same inputs, so
 * a token opens only with the secret, challenge and nonce it was sealed with.
 */
#include "app/webphone/WebPhoneProof.h"

#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Sha256.h"

namespace tavlo::WebPhoneProof {

namespace {

// Fixed labels, the same in the page's script.
constexpr const char* pageLabel = "tavlo-web page proof";
constexpr const char* computerLabel = "tavlo-web computer proof";
constexpr const char* tokenLabel = "tavlo-web token key";

Bytes keyed(const char* label, ByteView key, ByteView challenge, ByteView nonce) {
    Bytes name = ascii(label);
    Digest digest = hmacSha256(key, {name, challenge, nonce});
    return Bytes(digest.begin(), digest.end());
}

} // namespace

Bytes pageProof(ByteView key, ByteView challenge, ByteView nonce) {
    return keyed(pageLabel, key, challenge, nonce);
}

Bytes computerProof(ByteView key, ByteView challenge, ByteView nonce) {
    return keyed(computerLabel, key, challenge, nonce);
}

SealedToken sealToken(ByteView secret, ByteView challenge, ByteView nonce, ByteView token, ByteView iv) {
    Bytes key = keyed(tokenLabel, secret, challenge, nonce);
    // The 32-byte digest is cut to the cipher's key length; openToken must cut it the same way.
    key.resize(AesGcm::keySize);
    AesGcm cipher(key);
    // A 16-byte token makes a 32-byte box: ciphertext in bytes 0 to 15, tag from byte 16.
    SealedToken sealed{Bytes(iv.begin(), iv.end()), Bytes(token.size() + AesGcm::tagSize)};
    cipher.seal(iv, challenge, {{token.data(), sealed.box.data(), token.size()}},
                sealed.box.data() + token.size());
    return sealed;
}

std::optional<Bytes> openToken(ByteView secret, ByteView challenge, ByteView nonce,
                               const SealedToken& sealed) {
    // Checked before the subtraction below, which is unsigned: a 10-byte box would wrap to a huge
    // size.
    if (sealed.iv.size() != AesGcm::nonceSize || sealed.box.size() < AesGcm::tagSize)
        return std::nullopt;
    Bytes key = keyed(tokenLabel, secret, challenge, nonce);
    key.resize(AesGcm::keySize);
    AesGcm cipher(key);
    size_t size = sealed.box.size() - AesGcm::tagSize;
    Bytes token(size);
    if (!cipher.open(sealed.iv, challenge, {{sealed.box.data(), token.data(), size}},
                     sealed.box.data() + size))
        return std::nullopt;
    return token;
}

} // namespace tavlo::WebPhoneProof
