#include "TavloCore/Crypto/AesGcm.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tavlo {

namespace {

[[noreturn]] void cryptoBroken(const char* what) {
    // Only a broken OpenSSL installation gets here; no caller could recover.
    std::fprintf(stderr, "OpenSSL failed: %s\n", what);
    std::abort();
}

EVP_CIPHER_CTX* makeContext(ByteView key, int encrypt) {
    if (key.size() != AesGcm::keySize)
        cryptoBroken("AES-128-GCM key must be 16 bytes");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr, encrypt) != 1)
        cryptoBroken("AES-GCM init");
    return ctx;
}

// Runs one piece through the context; EVP takes int lengths, so very large pieces go in chunks.
bool update(EVP_CIPHER_CTX* ctx, const AesGcm::Piece& piece) {
    size_t done = 0;
    while (done < piece.size) {
        int chunk = int(std::min<size_t>(piece.size - done, INT_MAX / 2));
        int written = 0;
        if (EVP_CipherUpdate(ctx, piece.out + done, &written, piece.in + done, chunk) != 1 ||
            written != chunk)
            return false;
        done += size_t(chunk);
    }
    return true;
}

bool start(EVP_CIPHER_CTX* ctx, ByteView nonce, ByteView aad) {
    int ignored = 0;
    // The context keeps its key schedule; only the nonce changes per message.
    if (nonce.size() != AesGcm::nonceSize ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), -1) != 1)
        cryptoBroken("AES-GCM nonce");
    return aad.empty() || EVP_CipherUpdate(ctx, nullptr, &ignored, aad.data(), int(aad.size())) == 1;
}

} // namespace

AesGcm::AesGcm(ByteView key) : encrypt_(makeContext(key, 1)), decrypt_(makeContext(key, 0)) {}

AesGcm::~AesGcm() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

void AesGcm::seal(ByteView nonce, ByteView aad, std::initializer_list<Piece> pieces, uint8_t* tag) {
    bool ok = start(encrypt_, nonce, aad);
    for (const Piece& piece : pieces)
        ok = ok && update(encrypt_, piece);
    uint8_t tail[16]; // GCM writes nothing at the end, but EVP wants somewhere to write it
    int ignored = 0;
    if (!ok || EVP_EncryptFinal_ex(encrypt_, tail, &ignored) != 1 ||
        EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_GCM_GET_TAG, int(tagSize), tag) != 1)
        cryptoBroken("AES-GCM seal");
}

bool AesGcm::open(ByteView nonce, ByteView aad, std::initializer_list<Piece> pieces, const uint8_t* tag) {
    if (!start(decrypt_, nonce, aad))
        return false;
    for (const Piece& piece : pieces)
        if (!update(decrypt_, piece))
            return false;
    // OpenSSL only reads the tag; the cast is for its non-const signature.
    if (EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_GCM_SET_TAG, int(tagSize), const_cast<uint8_t*>(tag)) != 1)
        return false;
    uint8_t tail[16];
    int ignored = 0;
    return EVP_DecryptFinal_ex(decrypt_, tail, &ignored) == 1;
}

} // namespace tavlo
