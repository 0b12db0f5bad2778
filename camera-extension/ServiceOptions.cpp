/*
 * Works out which outputs run by laying the settings file over the defaults and then the arguments
 * over both.
 */
#include "camera-extension/ServiceOptions.h"

#include "TavloCore/ConfigFile.h"

namespace tavlo {

std::string ServiceOptions::settingsPath() {
    return ConfigFile::userPath("camera.conf");
}

std::optional<ServiceOptions> ServiceOptions::read(const std::string& path,
                                                   const std::vector<std::string>& arguments,
                                                   std::string& error, std::vector<std::string>* warnings) {
    ServiceOptions options;
    ConfigFile file = ConfigFile::read(path);
    // A flag the file gives no value for keeps its default through value_or.
    options.loopback = file.flag("", "loopback").value_or(options.loopback);
    options.pipewire = file.flag("", "pipewire").value_or(options.pipewire);
    file.allowOnly("", {"loopback", "pipewire"});
    file.allowSections({""});
    // Warnings are collected after both allow calls, so that anything those add is included.
    if (warnings)
        for (const ConfigFile::Warning& warning : file.warnings())
            warnings->push_back(file.warningText(warning));
    // Later arguments override earlier ones: "--no-loopback --loopback" leaves loopback on. An
    // unknown one ends the reading, though warnings already added stay.
    for (const std::string& argument : arguments) {
        if (argument == "--no-loopback" || argument == "--loopback")
            options.loopback = argument == "--loopback";
        else if (argument == "--no-pipewire" || argument == "--pipewire")
            options.pipewire = argument == "--pipewire";
        else {
            error = "unknown option " + argument + "\n" + usage;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace tavlo
