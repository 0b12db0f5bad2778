#include "TavloCore/Crypto/Sha256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tavlo {

namespace {

[[noreturn]] void cryptoBroken(const char* what) {
    // Only a broken OpenSSL installation gets here; no caller could recover.
    std::fprintf(stderr, "OpenSSL failed: %s\n", what);
    std::abort();
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        cryptoBroken("HMAC unavailable");
    return mac;
}

} // namespace

Digest sha256(std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        cryptoBroken("SHA-256 init");
    for (ByteView part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1)
            cryptoBroken("SHA-256 update");
    Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
        cryptoBroken("SHA-256 final");
    return out;
}

Digest hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // OpenSSL refuses a null key pointer even with length 0, so an empty key points at a dummy byte.
    static const uint8_t none = 0;
    const uint8_t* keyBytes = key.empty() ? &none : key.data();
    if (!ctx || EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) != 1)
        cryptoBroken("HMAC init");
    for (ByteView part : parts)
        if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1)
            cryptoBroken("HMAC update");
    Digest out{};
    size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        cryptoBroken("HMAC final");
    return out;
}

} // namespace tavlo
