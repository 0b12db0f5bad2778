#include "app/installer/LinuxCameraSystem.h"

#include "TavloCore/Bytes.h"
#include "app/check/SetupCheck.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/interface/CameraSocketPath.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <signal.h>
#include <sys/utsname.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <cstdlib>

namespace tavlo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The module's file, compressed or not, as depmod lists it.
bool namesLoopbackModule(QByteArrayView path) {
    qsizetype slash = path.lastIndexOf('/');
    QByteArrayView base = slash < 0 ? path : path.sliced(slash + 1);
    return base == "v4l2loopback.ko" || base.startsWith("v4l2loopback.ko.");
}

// Fixed places only: the prompt runs this program as root, so it must never come from a search path
// that the user's environment can change.
QString modprobePath() {
    for (const char* candidate : {"/usr/sbin/modprobe", "/sbin/modprobe"})
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    return "/sbin/modprobe";
}

// Whether `pid` still runs: an ended process waiting for its parent to collect it (a zombie) has let
// go of everything it held.
bool processLives(int64_t pid) {
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    QByteArray line = stat.readAll();
    qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line[close + 2] != 'Z';
}

} // namespace

LinuxCameraSystem::Paths LinuxCameraSystem::standard() {
    Paths paths;
    paths.appDir = QCoreApplication::applicationDirPath().toStdString();
    utsname name{};
    if (uname(&name) == 0)
        paths.kernelRelease = name.release;
    paths.bootRoot = "/boot";
    paths.aptCache = "apt-cache";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        paths.runtimeDir = runtime;
    paths.cameraRuntimeDir = CameraSocketPath::runtimeDirectory();
    paths.cameraSocket = CameraSocketPath::socket();
    return paths;
}

LinuxCameraSystem::LinuxCameraSystem(Paths paths)
    : paths_(std::move(paths)), probes_(std::make_unique<DispatchQueue>("webcam.installer")) {}

std::string LinuxCameraSystem::socketPath() const {
    if (!paths_.cameraSocket.empty())
        return paths_.cameraSocket;
    return paths_.cameraRuntimeDir.empty() ? std::string() : paths_.cameraRuntimeDir + "/tavlo/camera";
}

void LinuxCameraSystem::probeService(std::function<void(Service)> done) {
    probes_->async([this, path = socketPath(), done = std::move(done)] {
        Service service;
        ObjectClient client(path);
        std::optional<Bytes> build;
        bool saysNoBuild = false;
        try {
            build = client.property(ObjectSelector::systemObject, ObjectSelector::buildVersion);
        } catch (const Error<ObjectError>& error) {
            // Only a service that answered can say it has no build; one still starting up, or gone
            // away, is no older build.
            saysNoBuild = error.value == ObjectError::refused;
        }
        if (build) {
            service.answers = true;
            service.build.assign(build->begin(), build->end());
            for (uint32_t device :
                 ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices)) {
                auto name = client.propertyData(device, ObjectSelector::name);
                if (name && std::string(name->begin(), name->end()) == cardLabel)
                    service.listsCamera = true;
            }
            service.pid = client.servicePid();
            service.outputs = outputsOf(client);
        } else if (saysNoBuild) {
            // It serves the socket but does not say its build: an older build than any that does.
            service.answers =
                client.propertyData(ObjectSelector::systemObject, ObjectSelector::devices).has_value();
            service.pid = client.servicePid();
        }
        QMetaObject::invokeMethod(
            &context_, [done, service] { done(service); }, Qt::QueuedConnection);
    });
}

bool LinuxCameraSystem::serviceAlive() {
    if (child_) {
        if (child_->running())
            return true;
        child_.reset();
        childPid_ = 0;
        return false;
    }
    if (startedUnit_)
        return run("systemctl", {"--user", "is-active", "--quiet", std::string(serviceName) + ".service"}) ==
               0;
    return true;
}

void LinuxCameraSystem::endChild(Subprocess::Interrupts interrupts) {
    if (!child_)
        return;
    // The service closes its device and socket on SIGTERM; only a hung one is killed.
    child_->end(2, interrupts);
    child_.reset();
    childPid_ = 0;
}

void LinuxCameraSystem::stopService(int64_t pid) {
    if (child_ && child_->running()) {
        endChild(&leaving_);
        return;
    }
    child_.reset();
    childPid_ = 0;
    const std::string unit = std::string(serviceName) + ".service";
    if (userSystemd() && run("systemctl", {"--user", "is-active", "--quiet", unit}) == 0) {
        // The unit is restarted by the next start, running what is installed now.
        run("systemctl", {"--user", "stop", unit});
        return;
    }
    // A service someone else started. The socket serves only this user, so the process is ours to end.
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return;
    // It holds the socket's lock until it has gone: ours could not serve before. A service ends in
    // milliseconds on SIGTERM.
    for (int i = 0; i < 100 && processLives(pid) && !leaving_; ++i)
        QThread::msleep(20);
}

void LinuxCameraSystem::leave() {
    leaving_ = true;
}

void LinuxCameraSystem::after(double seconds, std::function<void()> work) {
    QTimer::singleShot(int(seconds * 1000), &context_, std::move(work));
}

LinuxCameraSystem::~LinuxCameraSystem() {
    if (prompt_) {
        prompt_->disconnect();
        prompt_->kill();
        prompt_->waitForFinished(1000);
    }
    // Whoever called the installer's steps has gone by now: the child is this thread's to end, and
    // its grace time is kept even when leaving.
    endChild(nullptr);
}

std::optional<std::string> LinuxCameraSystem::serviceBinary() {
    // Installed, the service is next to the application; in a build tree the application is
    // app/main/tavlo and the service camera-extension/tavlo-camera of the same tree.
    QDir appDir(qs(paths_.appDir));
    QStringList candidates{appDir.filePath(serviceName)};
    if (QDir::cleanPath(appDir.absolutePath()).endsWith("/app/main"))
        candidates << appDir.filePath(QString("../../camera-extension/") + serviceName);
    for (const QString& candidate : candidates) {
        QFileInfo binary(candidate);
        if (binary.isFile() && binary.isExecutable())
            return QDir::cleanPath(binary.absoluteFilePath()).toStdString();
    }
    return std::nullopt;
}

bool LinuxCameraSystem::userSystemd() const {
    // systemctl --user talks to the manager through this socket; without it there is no manager.
    return !paths_.runtimeDir.empty() && QFileInfo::exists(qs(paths_.runtimeDir) + "/systemd/private");
}

int LinuxCameraSystem::run(const std::string& program, const std::vector<std::string>& arguments) const {
    if (leaving_)
        return -1;
    return Subprocess::run(program, arguments, 5, &leaving_);
}

bool LinuxCameraSystem::startService(const std::string& binary) {
    if (child_ && child_->running())
        return true;
    if (userSystemd()) {
        const std::string unit = std::string(serviceName) + ".service";
        startedUnit_ = true;
        if (run("systemctl", {"--user", "is-active", "--quiet", unit}) == 0)
            return true;
        // An installed unit runs the installed service; a copy run from elsewhere (a build tree, an
        // unpacked archive) gets a transient unit for the service next to it.
        if (run("systemctl", {"--user", "start", unit}) == 0)
            return true;
        if (run("systemd-run", {"--user", "--quiet", "--collect", std::string("--unit=") + serviceName,
                                "--description=Tavlo camera", "--", binary}) == 0)
            return true;
        startedUnit_ = false;
    }
    // Nobody would watch it, and the service's start is all that waits here.
    if (leaving_)
        return false;
    std::vector<std::string> environment;
    if (!paths_.cameraRuntimeDir.empty())
        environment.push_back("TAVLO_RUNTIME_DIR=" + paths_.cameraRuntimeDir);
    child_ = Subprocess::start(binary, {}, environment);
    childPid_ = child_ ? child_->pid() : 0;
    return child_.has_value();
}

bool LinuxCameraSystem::moduleInstalledFor(const std::string& release) const {
    QFile dep(QDir(qs(paths_.modulesRoot)).filePath(qs(release) + "/modules.dep"));
    if (!dep.open(QIODevice::ReadOnly))
        return false;
    while (!dep.atEnd()) {
        QByteArray line = dep.readLine();
        qsizetype colon = line.indexOf(':');
        if (colon > 0 && namesLoopbackModule(QByteArrayView(line).first(colon)))
            return true;
    }
    return false;
}

CameraSystem::Loopback LinuxCameraSystem::loopback() {
    Loopback result;
    QDir devices(qs(paths_.sysRoot) + "/class/video4linux");
    for (const QString& entry : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QFile name(devices.filePath(entry + "/name"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == cardLabel) {
            result.device = true;
            break;
        }
    }
    result.loaded = QFileInfo::exists(qs(paths_.sysRoot) + "/module/v4l2loopback");
    result.forRunningKernel = !paths_.kernelRelease.empty() && moduleInstalledFor(paths_.kernelRelease);
    if (!result.forRunningKernel) {
        QDir kernels(qs(paths_.modulesRoot));
        for (const QString& release : kernels.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A restart helps only into a kernel that is installed, not one whose headers came alone.
            bool bootable =
                paths_.bootRoot.empty() || QFileInfo::exists(qs(paths_.bootRoot) + "/vmlinuz-" + release);
            if (release.toStdString() != paths_.kernelRelease && bootable &&
                moduleInstalledFor(release.toStdString())) {
                result.forOtherKernel = true;
                break;
            }
        }
    }
    return result;
}

std::optional<SetupFinding> LinuxCameraSystem::blockingProblem() {
    SystemTree tree;
    tree.sysRoot = paths_.sysRoot;
    tree.modulesRoot = paths_.modulesRoot;
    tree.dkmsRoot = paths_.dkmsRoot;
    tree.kernelRelease = paths_.kernelRelease;
    tree.bootRoot = paths_.bootRoot;
    tree.aptCache = paths_.aptCache;
    // Which programs hold the device matters only to the service's links, which are not judged here.
    tree.procRoot.clear();
    std::vector<SetupFinding> findings = SetupCheck::walk(SetupFacts::read(tree));
    const SetupFinding* first = SetupCheck::firstBroken(findings);
    using Link = SetupFinding::Link;
    // Loading and restarting have states of their own, with their own buttons and texts.
    if (!first || first->restart || first->link == Link::moduleLoaded || first->link == Link::modulePackage)
        return {};
    return *first;
}

void LinuxCameraSystem::loadModule(std::function<void(bool)> done) {
    if (prompt_)
        prompt_->disconnect();
    prompt_ = std::make_unique<QProcess>();
    prompt_->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcess* prompt = prompt_.get();
    auto finish = [this, prompt, done](bool loaded) {
        prompt->disconnect();
        // Deleting the process inside its own signal is not allowed; let the event loop do it.
        prompt_.release()->deleteLater();
        done(loaded);
    };
    QObject::connect(prompt, &QProcess::finished, prompt, [finish](int code, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(prompt, &QProcess::errorOccurred, prompt, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    // One fixed argument list and no shell: the label is a single argument with its space.
    prompt->start("/usr/bin/pkexec",
                  {modprobePath(), "v4l2loopback", "exclusive_caps=1", QString("card_label=") + cardLabel});
}

CameraSystem::Outputs LinuxCameraSystem::outputsOf(ObjectClient& client) {
    Outputs result;
    namespace S = ObjectSelector;
    auto devices = ObjectList::read(client, S::systemObject, S::devices);
    if (devices.empty())
        return result;
    auto lines = client.propertyData(devices.front(), S::outputs);
    if (!lines)
        return result;
    std::string text(lines->begin(), lines->end());
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.rfind("loopback ", 0) == 0)
            result.loopback = line.substr(9);
        else if (line.rfind("pipewire ", 0) == 0)
            result.pipewire = line.substr(9);
    }
    return result;
}

CameraSystem::Outputs LinuxCameraSystem::outputs() {
    std::string path = socketPath();
    if (path.empty())
        return {};
    ObjectClient client(path);
    // A service started a moment ago opens its socket shortly.
    for (int i = 0; i < 30 && !client.connect(); ++i)
        QThread::msleep(50);
    return outputsOf(client);
}

} // namespace tavlo
