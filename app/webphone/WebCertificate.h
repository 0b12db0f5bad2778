#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// The gateway's self-signed TLS certificate: ECDSA P-256, the machine's host name and LAN addresses as
// subject alternative names. Made on first run and kept in the config folder (the key readable by the
// user alone), so that a phone that accepted it once sees the same certificate on every later visit;
// made anew only when it is unreadable or close to expiry, because a new one brings the browser's
// warning back.
struct WebCertificate {
    static constexpr int validDays = 397; // the longest validity browsers accept
    static constexpr int renewDays = 30;  // renewed when fewer days are left

    std::string certificatePem;
    std::string keyPem;

    // Loads `folder`/cert.pem and key.pem, or makes and stores new ones. Nothing when a new one cannot
    // be made or stored (the gateway then does not listen).
    static std::optional<WebCertificate> loadOrMake(const std::string& folder, const std::string& hostName,
                                                    const std::vector<uint32_t>& addresses, int64_t now);

    // A new certificate valid from `now` (Unix seconds).
    static std::optional<WebCertificate> make(const std::string& hostName,
                                              const std::vector<uint32_t>& addresses, int64_t now);

    // Seconds of validity left at `now`, or nothing when the text is no certificate.
    static std::optional<int64_t> secondsLeft(const std::string& certificatePem, int64_t now);

    // Base64 of the SHA-256 of the certificate's public key (SubjectPublicKeyInfo), as browsers pin it.
    static std::string publicKeyPin(const std::string& certificatePem);
};

} // namespace tavlo
