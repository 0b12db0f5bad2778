/*
 * Checks how a browser is named from its User-Agent header, and how the web phone's certificate is
 * made, kept and renewed. The naming test runs a table of headers through one call. The
 * certificate test is a sequence over one folder on disk: each loadOrMake call finds what the step
 * before it left there, so the steps can't be reordered. Time is passed in as a number, which lets
 * the test move through the certificate's life without waiting. alternativeNames reads the PEM
 * back with OpenSSL to see what it really holds.
 */
#include "app/webphone/BrowserName.h"
#include "app/webphone/WebCertificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tavlo {
namespace {

// User-Agent headers as phone browsers send them.
TEST(BrowserName, NamesTheBrowserAndTheDeviceTheAgentTells) {
    struct Case {
        const char* agent;
        // std::nullopt expects no name at all, which is not the same as an empty one.
        std::optional<std::string> name;
    };
    // Agents also carry the names of other browsers: the EdgA case contains Chrome and Safari, the
    // CriOS case contains Safari, so the more specific mark has to win. The moto g(60) case has
    // brackets inside the model and a Build part after it, and neither may change the name.
    const Case cases[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/119.0.6045.163 Mobile Safari/537.36",
         "Chrome on Pixel 8"},
        // Reduced agents keep the model to themselves.
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Mobile Safari/537.36",
         "Chrome on Android"},
        {"Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) "
         "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
         "Samsung Internet on SM-S911B"},
        {"Mozilla/5.0 (Android 14; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0", "Firefox on Android"},
        {"Mozilla/5.0 (Linux; Android 12; moto g(60) Build/S2RIS32.32-20-12) AppleWebKit/537.36 (KHTML, "
         "like Gecko) Chrome/108.0.0.0 Mobile Safari/537.36 EdgA/108.0.1462.54",
         "Edge on moto g(60)"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.2 Mobile/15E148 Safari/604.1",
         "Safari on iPhone"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
         "Chrome on iPhone"},
        {"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "FxiOS/121.0 Mobile/15E148 Safari/605.1.15",
         "Firefox on iPad"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36",
         "Chrome on Linux"},
        {"", std::nullopt},
        {"curl/7.88.1", std::nullopt},
        {"Mozilla/5.0 (Linux; Android 14; Pixel\x01) Chrome/1", std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the agent to a failure's message, as the line number is the same for every case.
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(BrowserName::of(c.agent), c.name);
    }
}

// Lists the names in the order the certificate holds them, so that a caller can compare the whole
// vector. A key that is not on P-256 adds one more entry, which makes that same comparison fail.
std::vector<std::string> alternativeNames(const std::string& pem) {
    // The BIO reads pem's own memory without copying it, so pem has to outlive the parsing.
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<std::string> names;
    // Null when the certificate has no such extension: the loop then doesn't run, and
    // GENERAL_NAMES_free accepts null.
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type == GEN_DNS)
            names.push_back(
                "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
        if (name->type == GEN_IPADD) {
            const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
            names.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                            std::to_string(ip[2]) + "." + std::to_string(ip[3]));
        }
    }
    GENERAL_NAMES_free(list);
    // The pointer is borrowed from cert, so the key is examined before X509_free and not freed by
    // itself.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    bool p256 = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC && EVP_PKEY_get_bits(key) == 256;
    X509_free(cert);
    if (!p256)
        names.push_back("not P-256");
    return names;
}

TEST(WebCertificate, IsMadeOnceKeptPrivateAndRenewedBeforeItExpires) {
    // The process id keeps test programs running at the same time out of each other's folder;
    // leftovers under a reused id are removed first.
    auto folder = std::filesystem::temp_directory_path() / ("tavlo-cert-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    const int64_t now = 1'800'000'000;
    // Addresses have their first part in the highest byte: 0xC0A80114 is 192.168.1.20.
    auto made = WebCertificate::loadOrMake(folder.string(), "desk", {0xC0A80114, 0x0A000002}, now);
    ASSERT_TRUE(made);
    EXPECT_EQ(alternativeNames(made->certificatePem),
              (std::vector<std::string>{"DNS:desk", "DNS:desk.local", "IP:192.168.1.20", "IP:10.0.0.2"}));
    struct stat key {};
    ASSERT_EQ(::stat((folder / "key.pem").c_str(), &key), 0);
    // st_mode holds the file type as well, which the mask drops.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    // Exact to the second, which holds only if validity is counted from the time passed in and not
    // from the machine's clock.
    EXPECT_EQ(WebCertificate::secondsLeft(made->certificatePem, now),
              int64_t(WebCertificate::validDays) * 86400);
    // Base64 writes 32 bytes, the size of a SHA-256 digest, as 44 characters with padding.
    EXPECT_EQ(WebCertificate::publicKeyPin(made->certificatePem).size(), 44u);

    // Kept across runs, even when the addresses changed: a new certificate would warn again.
    auto kept = WebCertificate::loadOrMake(folder.string(), "desk", {0x0A000003}, now + 86400);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->certificatePem, made->certificatePem);

    // Within the last 30 days it is made anew; a damaged key is replaced too.
    const int64_t late = now + int64_t(WebCertificate::validDays - WebCertificate::renewDays + 1) * 86400;
    // At `late` the first certificate has renewDays - 1 days left, one day inside the renewal
    // window.
    auto renewed = WebCertificate::loadOrMake(folder.string(), "desk", {0xC0A80114}, late);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->certificatePem, made->certificatePem);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next call. The time stays at `late`, the moment the renewed certificate was made, so age
    // can't be what replaces it.
    std::ofstream(folder / "key.pem") << "damaged";
    auto replaced = WebCertificate::loadOrMake(folder.string(), "desk", {0xC0A80114}, late);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->certificatePem, renewed->certificatePem);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace tavlo
