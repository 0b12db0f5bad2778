/*
 * Builds the settings by laying the values found in the configuration file over the defaults of
 * the struct, and works out the certificate folder's path without creating it.
 */
#include "app/webphone/WebPhoneSettings.h"

#include "TavloCore/ConfigFile.h"

#include <QDir>

namespace tavlo {

WebPhoneSettings WebPhoneSettings::standard() {
    return read(ConfigFile::userPath("tavlo.conf"));
}

WebPhoneSettings WebPhoneSettings::read(const std::string& path) {
    ConfigFile file = ConfigFile::read(path);
    WebPhoneSettings settings;
    settings.enabled = file.flag("webphone", "enabled").value_or(settings.enabled);
    // The bounds of 1 to 65535 make the cast to 16 bits lossless.
    settings.port = uint16_t(file.number("webphone", "port", 1, 65535).value_or(settings.port));
    settings.address = QString::fromStdString(file.text("webphone", "address").value_or(""));
    file.allowOnly("webphone", {"enabled", "port", "address"});
    file.allowSections({"webphone", "site"});
    file.warnOnce("tavlo");
    return settings;
}

QString WebPhoneSettings::certificateFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable and an empty one are treated alike: both fall back to .config in the home
    // folder.
    if (config.isEmpty())
        config = QDir::homePath() + "/.config";
    return config + "/tavlo/webphone";
}

} // namespace tavlo
