#pragma once

#include <QString>
#include <QUrl>
#include <string>

namespace tavlo {

// The two settings of the update check and the problem report: the product web site (a secure
// address ending in "/") and the support mail address. Read from the user's configuration file
// (section "site", keys "base" and "support"); a missing or unacceptable value gives the default.
struct SiteSettings {
    static constexpr const char* defaultBase = "https://tavlo.app/";
    static constexpr const char* defaultSupport = "support@tavlo.app";

    QUrl base = QUrl(defaultBase);
    QString support = defaultSupport;

    // From the user's tavlo.conf; an unusable line is warned about once and leaves its default.
    static SiteSettings standard();
    static SiteSettings read(const std::string& path);

    // https, or plain http to this computer only (for local test servers); no query or fragment;
    // ends in "/".
    static bool acceptableBase(const QUrl& base);
};

} // namespace tavlo
