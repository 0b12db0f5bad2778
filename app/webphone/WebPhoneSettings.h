#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace tavlo {

// The web phone's settings, in the user's configuration file (section "webphone"): `enabled` (true
// unless set to false: the gateway then never listens), `port` (5962) and `address` (the IPv4 address
// the link names; by default the first LAN address).
struct WebPhoneSettings {
    bool enabled = true;
    uint16_t port = 5962;
    QString address;

    // From the user's tavlo.conf; an unusable line is warned about once and leaves its default.
    static WebPhoneSettings standard();
    static WebPhoneSettings read(const std::string& path);
    // Where the certificate and its key live: the configuration folder's tavlo/webphone.
    static QString certificateFolder();
};

} // namespace tavlo
