#pragma once

#include <QString>
#include <cstdint>

namespace tavlo {

// The web phone's settings, in the user's configuration file (section "webphone"): `enabled` (true
// unless set to false: the gateway then never listens), `port` (5962) and `address` (the IPv4 address
// the link names; by default the first LAN address).
struct WebPhoneSettings {
    bool enabled = true;
    uint16_t port = 5962;
    QString address;

    static WebPhoneSettings standard();
    // Where the certificate and its key live: the configuration folder's tavlo/webphone.
    static QString certificateFolder();
};

} // namespace tavlo
