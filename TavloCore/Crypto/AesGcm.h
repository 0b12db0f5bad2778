#pragma once

#include "TavloCore/Bytes.h"

#include <initializer_list>

struct evp_cipher_ctx_st;

namespace tavlo {

// AES-128-GCM with a 96-bit nonce and a 128-bit tag. The input may be given in pieces, each encrypted
// straight to where it belongs (in place when `in` and `out` are the same), so that a record is never
// copied before or after encryption. The key schedule is made once. Sealing and opening use separate
// contexts, so one thread may seal while another opens; two seals (or two opens) must never overlap.
class AesGcm {
public:
    static constexpr size_t keySize = 16;
    static constexpr size_t nonceSize = 12;
    static constexpr size_t tagSize = 16;

    struct Piece {
        const uint8_t* in;
        uint8_t* out;
        size_t size;
    };

    explicit AesGcm(ByteView key);
    ~AesGcm();
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;

    // Encrypts the pieces in order, as one message, and writes the tag (tagSize bytes).
    void seal(ByteView nonce, ByteView aad, std::initializer_list<Piece> pieces, uint8_t* tag);

    // Decrypts the pieces in order; false when the tag does not verify (the output is then garbage).
    bool open(ByteView nonce, ByteView aad, std::initializer_list<Piece> pieces, const uint8_t* tag);

private:
    evp_cipher_ctx_st* encrypt_;
    evp_cipher_ctx_st* decrypt_;
};

} // namespace tavlo
