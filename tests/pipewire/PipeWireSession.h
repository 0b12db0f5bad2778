#pragma once

#include "support/ChildProcess.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::test {

// A private desktop session for PipeWire tests: its own runtime, configuration and home folders, its
// own D-Bus session bus, and (once started) its own PipeWire daemon with WirePlumber. Programs started
// with `environment()` see only this session. Everything goes with the object.
class PipeWireSession {
public:
    PipeWireSession();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // What the machine lacks for a PipeWire session (a missing program), or nothing.
    static std::optional<std::string> missing();
    // The same for a browser reading the camera through the desktop's Camera portal.
    static std::optional<std::string> missingForBrowser();
    // A program's full path on $PATH; empty when it is not there.
    static std::string program(const std::string& name);

    // Starts the bus once, then PipeWire and WirePlumber; false (with `output()` saying why) when they
    // do not come up within a few seconds.
    bool start();
    // Ends PipeWire and WirePlumber, as a crash or a restart of the user's session would.
    void stopPipeWire();
    // Starts the desktop's portal with its Camera portal, `accessDialog` standing in for the desktop's
    // permission dialog; false (with `output()` saying why) when it does not come up.
    bool startPortal(const std::string& accessDialog);

    const std::map<std::string, std::string>& environment() const { return environment_; }
    const std::filesystem::path& root() const { return root_; }
    std::string cameraSocket() const { return (root_ / "run" / "tavlo" / "camera").string(); }
    std::string output() const;
    // The PipeWire daemon's process, while it runs.
    pid_t pipewirePid() const { return pipewire_ ? pipewire_->pid() : -1; }

    // `pw-dump`'s answer, or empty when it fails.
    std::string dump() const;

private:
    std::filesystem::path root_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<ChildProcess> bus_, pipewire_, wireplumber_, dialog_, portal_;
};

// Runs `program` to its end and gives its standard output (its errors are dropped).
std::string capture(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment);

} // namespace tavlo::test
