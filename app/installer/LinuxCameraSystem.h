#pragma once

#include "TavloCore/DispatchQueue.h"
#include "app/installer/CameraSystem.h"
#include "app/installer/Subprocess.h"

#include <QObject>
#include <QProcess>
#include <atomic>
#include <memory>
#include <optional>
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
        // Installed kernels' images (vmlinuz-<release>) and the program asked which packages exist,
        // for the setup check's fixes. Empty: not looked at (a kernel with the module counts as
        // installed, every package as there).
        std::string bootRoot;
        std::string aptCache;
        std::string runtimeDir; // $XDG_RUNTIME_DIR; empty when unset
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
    std::optional<SetupFinding> blockingProblem() override;
    Outputs outputs() override;
    void loadModule(std::function<void(bool)> done) override;
    void leave() override;

    // Whether a user systemd manager answers for this user.
    bool userSystemd() const;

    // The child process's id while the service runs as one, else 0 (for tests; any thread).
    int64_t childPid() const { return childPid_.load(); }

private:
    bool moduleInstalledFor(const std::string& release) const;

    // Runs a short program (systemctl) to its end; its exit code, or -1 (see Subprocess::run).
    int run(const std::string& program, const std::vector<std::string>& arguments) const;
    // Ends the child service, if any.
    void endChild(Subprocess::Interrupts interrupts);

    std::string socketPath() const;
    // Where the service says applications find the camera; nothing when it cannot be asked.
    static Outputs outputsOf(ObjectClient& client);

    Paths paths_;
    // The service when it is our child. A plain process, not a QObject: it is started, watched and
    // ended by the caller of startService, serviceAlive and stopService (the installer's queue), and
    // by the destructor once that caller is gone.
    std::optional<Subprocess> child_;
    std::atomic<int64_t> childPid_{0}; // child_'s id, for readers on other threads
    bool startedUnit_ = false;         // as child_; the service runs as the user unit we started
    std::atomic<bool> leaving_{false}; // any thread; set by leave(): waits give up
    std::unique_ptr<QProcess> prompt_; // main thread; the administrator prompt while it is open
    QObject context_;                  // lives on the main thread: probes report through it
    // Asks the service, whose answer may take the object interface's whole time-out. Declared last,
    // so it ends (and its running probe with it) before the fields above go.
    std::unique_ptr<DispatchQueue> probes_;
};

} // namespace tavlo
