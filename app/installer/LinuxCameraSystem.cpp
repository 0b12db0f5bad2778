#include "app/installer/LinuxCameraSystem.h"

#include "TavloCore/Bytes.h"
#include "app/camera/ObjectClient.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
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

} // namespace

LinuxCameraSystem::Paths LinuxCameraSystem::standard() {
    Paths paths;
    paths.appDir = QCoreApplication::applicationDirPath().toStdString();
    utsname name{};
    if (uname(&name) == 0)
        paths.kernelRelease = name.release;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        paths.runtimeDir = runtime;
    paths.cameraSocket = CameraSocketPath::socket();
    return paths;
}

LinuxCameraSystem::LinuxCameraSystem(Paths paths) : paths_(std::move(paths)) {}

LinuxCameraSystem::~LinuxCameraSystem() {
    if (prompt_) {
        prompt_->disconnect();
        prompt_->kill();
        prompt_->waitForFinished(1000);
    }
    if (child_ && child_->state() != QProcess::NotRunning) {
        // The service closes its device and socket on SIGTERM; only a hung one is killed.
        child_->terminate();
        if (!child_->waitForFinished(2000)) {
            child_->kill();
            child_->waitForFinished(1000);
        }
    }
}

std::optional<std::string> LinuxCameraSystem::serviceBinary() {
    QFileInfo binary(QDir(qs(paths_.appDir)).filePath(serviceName));
    if (!binary.isFile() || !binary.isExecutable())
        return std::nullopt;
    return binary.absoluteFilePath().toStdString();
}

bool LinuxCameraSystem::userSystemd() const {
    // systemctl --user talks to the manager through this socket; without it there is no manager.
    return !paths_.runtimeDir.empty() && QFileInfo::exists(qs(paths_.runtimeDir) + "/systemd/private");
}

int LinuxCameraSystem::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(3000))
        return -1;
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool LinuxCameraSystem::startService(const std::string& binary) {
    if (child_ && child_->state() != QProcess::NotRunning)
        return true;
    if (userSystemd()) {
        QString unit = QString(serviceName) + ".service";
        if (run("systemctl", {"--user", "is-active", "--quiet", unit}) == 0)
            return true;
        // An installed unit runs the installed service; a copy run from elsewhere (a build tree, an
        // unpacked archive) gets a transient unit for the service next to it.
        if (run("systemctl", {"--user", "start", unit}) == 0)
            return true;
        if (run("systemd-run", {"--user", "--quiet", "--collect", "--unit=" + QString(serviceName),
                                "--description=Tavlo camera", "--", qs(binary)}) == 0)
            return true;
    }
    child_ = std::make_unique<QProcess>();
    // Its diagnostics go with ours; its standard output is not ours to print on.
    child_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_->setStandardOutputFile(QProcess::nullDevice());
    child_->start(qs(binary), {});
    return child_->waitForStarted(3000);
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
            if (release.toStdString() != paths_.kernelRelease && moduleInstalledFor(release.toStdString())) {
                result.forOtherKernel = true;
                break;
            }
        }
    }
    return result;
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

CameraSystem::Outputs LinuxCameraSystem::outputs() {
    Outputs result;
    if (paths_.cameraSocket.empty())
        return result;
    namespace S = ObjectSelector;
    ObjectClient client(paths_.cameraSocket);
    // A service started a moment ago opens its socket shortly.
    for (int i = 0; i < 30 && !client.connect(); ++i)
        QThread::msleep(50);
    auto devices = client.propertyData(S::systemObject, S::devices);
    if (!devices || devices->size() < 4)
        return result;
    auto lines = client.propertyData(BigEndian::read32(devices->data()), S::outputs);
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

} // namespace tavlo
