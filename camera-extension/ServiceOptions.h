#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// Which outputs the camera service runs besides its own socket: the loopback device and the PipeWire
// camera. Each is on unless the settings file or the command line turns it off; the command line wins.
// The settings file is `tavlo/camera.conf` in $XDG_CONFIG_HOME (else ~/.config), with lines such as
// "pipewire = off" (ConfigFile). A line the service cannot use is warned about and leaves its output
// on: a mistyped file never keeps every application from the camera.
struct ServiceOptions {
    bool loopback = true;
    bool pipewire = true;

    static constexpr const char* usage = "usage: tavlo-camera [--no-loopback] [--no-pipewire] "
                                         "[--loopback] [--pipewire]";

    // The settings file's path from the environment; empty when there is no home to look in.
    static std::string settingsPath();
    // Reads the settings at `path` (a missing file changes nothing), then `arguments`. The file's
    // unusable lines are added to `warnings`, each as a line of text; an unknown argument gives `error`
    // and no options.
    static std::optional<ServiceOptions> read(const std::string& path,
                                              const std::vector<std::string>& arguments, std::string& error,
                                              std::vector<std::string>* warnings = nullptr);
};

} // namespace tavlo
