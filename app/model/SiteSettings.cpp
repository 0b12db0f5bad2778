/*
 * Reads the site address and support mail from a configuration file. Each value starts at its
 * default and is replaced only if it passes its check; otherwise the line is refused and the
 * default stays.
 */
#include "app/model/SiteSettings.h"

#include "TavloCore/ConfigFile.h"

#include <QRegularExpression>

namespace tavlo {

bool SiteSettings::acceptableBase(const QUrl& base) {
    // The final "/" matters because file names are appended to the base as plain text.
    if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment() ||
        !base.path().endsWith('/'))
        return false;
    if (base.scheme() == "https")
        return true;
    return base.scheme() == "http" && (base.host() == "127.0.0.1" || base.host() == "localhost");
}

SiteSettings SiteSettings::standard() {
    return read(ConfigFile::userPath("tavlo.conf"));
}

SiteSettings SiteSettings::read(const std::string& path) {
    SiteSettings site;
    ConfigFile file = ConfigFile::read(path);
    if (auto text = file.text("site", "base")) {
        QUrl base(QString::fromStdString(*text), QUrl::StrictMode);
        if (acceptableBase(base))
            site.base = base;
        else
            file.refuse("site", "base");
    }
    if (auto text = file.text("site", "support")) {
        QString support = QString::fromStdString(*text).trimmed();
        // Whitespace and the characters that divide an address into parts are refused, as the
        // value is placed in a mailto address.
        if (support.contains('@') && !support.contains(QRegularExpression("[\\s?&#/]")))
            site.support = support;
        else
            file.refuse("site", "support");
    }
    // A key added to this reader must be listed here too, before the warnings are given.
    file.allowOnly("site", {"base", "support"});
    file.allowSections({"webphone", "site"});
    file.warnOnce("tavlo");
    return site;
}

} // namespace tavlo
