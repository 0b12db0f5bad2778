#include "app/model/SiteSettings.h"

#include <QRegularExpression>
#include <QSettings>

namespace tavlo {

bool SiteSettings::acceptableBase(const QUrl& base) {
    if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment() ||
        !base.path().endsWith('/'))
        return false;
    if (base.scheme() == "https")
        return true;
    return base.scheme() == "http" && (base.host() == "127.0.0.1" || base.host() == "localhost");
}

SiteSettings SiteSettings::standard() {
    SiteSettings site;
    QSettings stored("tavlo", "tavlo");
    QUrl base(stored.value("site/base").toString(), QUrl::StrictMode);
    if (acceptableBase(base))
        site.base = base;
    QString support = stored.value("site/support").toString().trimmed();
    if (support.contains('@') && !support.contains(QRegularExpression("[\\s?&#/]")))
        site.support = support;
    return site;
}

} // namespace tavlo
