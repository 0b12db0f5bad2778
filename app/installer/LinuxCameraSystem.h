#pragma once

#include "app/installer/CameraSystem.h"

#include <QProcess>
#include <memory>
#include <string>

namespace tavlo {

// The camera's situation on a Linux computer. The service runs as a systemd user unit when the user
// has a systemd manager (so it outlives the application and keeps the idle picture flowing), else as
// our child process. The paths are fields so that tests can point the probes at a fake system tree.
class LinuxCameraSystem : public CameraSystem {
public:
    static constexpr const char* serviceName = "tavlo-camera";
    static constexpr const char* cardLabel = "Phone Webcam";

    struct Paths {
        std::string appDir;                       // where the application binary lives
        std::string sysRoot = "/sys";             // sysfs
        std::string modulesRoot = "/lib/modules"; // one directory per installed kernel
        std::string kernelRelease;                // the running kernel
        std::string runtimeDir;                   // $XDG_RUNTIME_DIR; empty when unset
        std::string cameraSocket;                 // the service's socket; empty: never asked
    };

    // The paths of this process and computer.
    static Paths standard();

    explicit LinuxCameraSystem(Paths paths);
    ~LinuxCameraSystem() override;

    std::optional<std::string> serviceBinary() override;
    bool startService(const std::string& binary) override;
    Loopback loopback() override;
    Outputs outputs() override;
    void loadModule(std::function<void(bool)> done) override;

    // Whether a user systemd manager answers for this user.
    bool userSystemd() const;

    // The child process, when the service runs as one (for tests).
    const QProcess* child() const { return child_.get(); }

private:
    bool moduleInstalledFor(const std::string& release) const;
    static int run(const QString& program, const QStringList& arguments);

    Paths paths_;
    std::unique_ptr<QProcess> child_;  // main thread; the service when it is our child
    std::unique_ptr<QProcess> prompt_; // main thread; the administrator prompt while it is open
};

} // namespace tavlo
