#include "camera-extension/ServiceOptions.h"

#include <cstdlib>
#include <fstream>

namespace tavlo {

namespace {

std::string trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<bool> onOff(const std::string& value) {
    if (value == "on" || value == "true" || value == "yes")
        return true;
    if (value == "off" || value == "false" || value == "no")
        return false;
    return std::nullopt;
}

} // namespace

std::string ServiceOptions::settingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/tavlo/camera.conf";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/tavlo/camera.conf";
    return {};
}

std::optional<ServiceOptions>
ServiceOptions::read(const std::string& path, const std::vector<std::string>& arguments, std::string& error) {
    ServiceOptions options;
    if (!path.empty()) {
        std::ifstream file(path);
        std::string line;
        for (int number = 1; file && std::getline(file, line); ++number) {
            std::string content = trimmed(line.substr(0, line.find('#')));
            if (content.empty())
                continue;
            size_t equals = content.find('=');
            std::string key = equals == std::string::npos ? content : trimmed(content.substr(0, equals));
            auto value =
                equals == std::string::npos ? std::nullopt : onOff(trimmed(content.substr(equals + 1)));
            bool* field = key == "loopback"   ? &options.loopback
                          : key == "pipewire" ? &options.pipewire
                                              : nullptr;
            if (!field || !value) {
                error = path + ":" + std::to_string(number) +
                        ": expected \"loopback = on|off\" or "
                        "\"pipewire = on|off\"";
                return std::nullopt;
            }
            *field = *value;
        }
    }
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
