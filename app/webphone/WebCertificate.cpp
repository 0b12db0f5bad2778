/*
 * Makes, stores and checks the self-signed certificate and private key that the gateway's TLS
 * uses, both held as PEM text. loadOrMake() is the way in for normal use: it reads the stored
 * pair, keeps it if the key fits and enough validity is left, and otherwise calls make() and
 * writes the result. The helpers at the top wrap OpenSSL objects in owning pointers, so early
 * returns release them. Time is passed in as Unix seconds and no clock is read here.
 */
#include "app/webphone/WebCertificate.h"

#include "TavloCore/AtomicFile.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/IPv4.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace tavlo {

namespace {

// The free function is a template argument, so the deleter holds no state; unique_ptr calls it
// only for a non-null pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string pem(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text has to be copied before the BIO is
    // freed.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(size));
}

Cert readCertificate(const std::string& text) {
    // The BIO reads straight from `text` without copying, so the string must outlive it. Text that
    // is no PEM certificate gives a null Cert.
    Bio bio(BIO_new_mem_buf(text.data(), int(text.size())));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    // AtomicFile::write yields something that tests true on failure, hence the negation.
    return !AtomicFile::write(path.string(), text, mode);
}

bool matches(const std::string& certificatePem, const std::string& keyPem) {
    Cert cert = readCertificate(certificatePem);
    Bio bio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

} // namespace

std::optional<WebCertificate> WebCertificate::make(const std::string& hostName,
                                                   const std::vector<uint32_t>& addresses, int64_t now) {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return std::nullopt;
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    Bytes serial = randomBytes(16);
    serial[0] &= 0x7F; // positive
    // The conversion fills the certificate's own serial field, so the temporary number is freed
    // here.
    BIGNUM* number = BN_bin2bn(serial.data(), int(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Starting a minute early lets a browser whose clock runs slightly behind accept a certificate
    // made just now.
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(now - 60));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(now + int64_t(validDays) * 86400));
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    std::string common = hostName.empty() ? "Tavlo" : hostName;
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tavlo"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as befits a certificate signed with its own key.
    X509_set_issuer_name(cert.get(), name);

    std::string alternatives;
    auto add = [&](const std::string& entry) { alternatives += (alternatives.empty() ? "" : ",") + entry; };
    // OpenSSL parses the list as configuration text, where these characters separate entries, so a
    // name holding one is left out. The name "pc" gives "DNS:pc,DNS:pc.local"; a name that has a
    // dot gets no ".local" twin.
    if (!hostName.empty() && hostName.find_first_of(",:= ") == std::string::npos) {
        add("DNS:" + hostName);
        if (hostName.find('.') == std::string::npos)
            add("DNS:" + hostName + ".local");
    }
    for (uint32_t ip : addresses)
        add("IP:" + ipv4Text(ip));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    auto extend = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension)
            return false;
        // The certificate takes a copy of the extension, so ours is freed right after.
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
        return true;
    };
    if ((!alternatives.empty() && !extend(NID_subject_alt_name, alternatives)) ||
        !extend(NID_basic_constraints, "critical,CA:FALSE") ||
        !extend(NID_key_usage, "critical,digitalSignature") || !extend(NID_ext_key_usage, "serverAuth"))
        return std::nullopt;
    // Signing comes last because the signature covers all the fields and extensions set above; a
    // change after it would make the certificate invalid.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return std::nullopt;

    Bio certOut(BIO_new(BIO_s_mem())), keyOut(BIO_new(BIO_s_mem()));
    // The null cipher writes the key as unencrypted PEM, so loading it needs no passphrase.
    if (!PEM_write_bio_X509(certOut.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return std::nullopt;
    return WebCertificate{pem(certOut.get()), pem(keyOut.get())};
}

std::optional<int64_t> WebCertificate::secondsLeft(const std::string& certificatePem, int64_t now) {
    Cert cert = readCertificate(certificatePem);
    if (!cert)
        return std::nullopt;
    ASN1_TIME* at = ASN1_TIME_new();
    ASN1_TIME_set(at, time_t(now));
    int days = 0, seconds = 0;
    bool ok = ASN1_TIME_diff(&days, &seconds, at, X509_get0_notAfter(cert.get())) == 1;
    ASN1_TIME_free(at);
    if (!ok)
        return std::nullopt;
    // Days and seconds carry the same sign, so an expired certificate gives a negative result: one
    // hour past the end is 0 days and -3600 seconds, and 10 days and an hour left is 867600.
    return int64_t(days) * 86400 + seconds;
}

std::string WebCertificate::publicKeyPin(const std::string& certificatePem) {
    Cert cert = readCertificate(certificatePem);
    if (!cert)
        return {};
    unsigned char* der = nullptr;
    // With a null `der` OpenSSL allocates the output itself, which is why it is released with
    // OPENSSL_free below.
    int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (size <= 0)
        return {};
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(der, size_t(size), digest, &length, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    // Base64 turns 32 bytes into 44 characters, and EVP_EncodeBlock adds a terminating zero that
    // the returned length leaves out.
    unsigned char encoded[45];
    int n = EVP_EncodeBlock(encoded, digest, int(length));
    return std::string(reinterpret_cast<char*>(encoded), size_t(n));
}

std::optional<WebCertificate> WebCertificate::loadOrMake(const std::string& folder,
                                                         const std::string& hostName,
                                                         const std::vector<uint32_t>& addresses,
                                                         int64_t now) {
    namespace fs = std::filesystem;
    fs::path dir(folder);
    std::error_code error;
    // A failure here is not reported at once; it shows when the new files cannot be written below.
    fs::create_directories(dir, error);
    ::chmod(dir.c_str(), 0700);
    auto certText = readFile(dir / "cert.pem");
    auto keyText = readFile(dir / "key.pem");
    if (certText && keyText && matches(*certText, *keyText)) {
        auto left = secondsLeft(*certText, now);
        // Exactly 30 days (2592000 seconds) left already counts as due for renewal.
        if (left && *left > int64_t(renewDays) * 86400) {
            ::chmod((dir / "key.pem").c_str(), 0600);
            return WebCertificate{*certText, *keyText};
        }
    } else {
        // A damaged pair is kept for whoever wants to look at it; only an expiring one is replaced.
        for (const char* name : {"cert.pem", "key.pem"})
            if (fs::exists(dir / name, error))
                AtomicFile::moveAside((dir / name).string());
    }
    // Reached on a first run, after a damaged pair was moved aside, or for a pair near expiry. If
    // only the key gets written, the next run finds that matches() fails, moves the pair aside and
    // starts anew.
    auto made = make(hostName, addresses, now);
    if (!made)
        return std::nullopt;
    // The key first: a certificate whose key is missing would be replaced on the next run anyway.
    if (!writeFile(dir / "key.pem", made->keyPem, 0600) ||
        !writeFile(dir / "cert.pem", made->certificatePem, 0644))
        return std::nullopt;
    return made;
}

} // namespace tavlo
