#pragma once

#include "TavloCore/DispatchQueue.h"
#include "app/installer/CameraSystem.h"

#include <QObject>
#include <QProcess>
#include <memory>
#include <string>

namespace tavlo {

class ObjectClient;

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
        std::string dkmsRoot = "/var/lib/dkms";   // DKMS's builds, for the setup check
        std::string kernelRelease;                // the running kernel
        std::string runtimeDir;                   // $XDG_RUNTIME_DIR; empty when unset
        // Where the camera service and its clients meet: "<cameraRuntimeDir>/tavlo/camera". A child
        // service is told it (TAVLO_RUNTIME_DIR), so a test runs a camera of its own.
        std::string cameraRuntimeDir;
        std::string cameraSocket; // the service's socket; empty: never asked
    };

    // The paths of this process and computer.
    static Paths standard();

    explicit LinuxCameraSystem(Paths paths);
    ~LinuxCameraSystem() override;

    std::optional<std::string> serviceBinary() override;
    bool startService(const std::string& binary) override;
    void probeService(std::function<void(Service)> done) override;
    bool serviceAlive() override;
    void stopService(int64_t pid) override;
    void after(double seconds, std::function<void()> work) override;
    Loopback loopback() override;
    std::string blockingProblem() override;
    Outputs outputs() override;
    void loadModule(std::function<void(bool)> done) override;

    // Whether a user systemd manager answers for this user.
    bool userSystemd() const;

    // The child process, when the service runs as one (for tests).
    const QProcess* child() const { return child_.get(); }

private:
    bool moduleInstalledFor(const std::string& release) const;

    static int run(const QString& program, const QStringList& arguments);

    std::string socketPath() const;
    // Where the service says applications find the camera; nothing when it cannot be asked.
    static Outputs outputsOf(ObjectClient& client);

    Paths paths_;
    std::unique_ptr<QProcess> child_;  // main thread; the service when it is our child
    std::unique_ptr<QProcess> prompt_; // main thread; the administrator prompt while it is open
    bool startedUnit_ = false;         // main thread; the service runs as the user unit we started
    QObject context_;                  // lives on the main thread: probes report through it
    // Asks the service, whose answer may take the object interface's whole time-out. Declared last,
    // so it ends (and its running probe with it) before the fields above go.
    std::unique_ptr<DispatchQueue> probes_;
};

} // namespace tavlo
