#include "app/webphone/WebPhoneSettings.h"

#include <QDir>
#include <QSettings>

namespace tavlo {

WebPhoneSettings WebPhoneSettings::standard() {
    QSettings stored("tavlo", "tavlo");
    stored.beginGroup("webphone");
    WebPhoneSettings settings;
    settings.enabled = stored.value("enabled", true).toBool();
    bool ok = false;
    uint port = stored.value("port", 5962).toUInt(&ok);
    if (ok && port > 0 && port < 65536)
        settings.port = uint16_t(port);
    settings.address = stored.value("address").toString();
    return settings;
}

QString WebPhoneSettings::certificateFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + "/.config";
    return config + "/tavlo/webphone";
}

} // namespace tavlo
