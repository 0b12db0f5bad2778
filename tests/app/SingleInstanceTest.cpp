// One Tavlo per user: the request format, the claim between two instances, and real programs: a
// second start hands its link to the running one and ends, leaving one camera service.
#include "app/main/SingleInstance.h"

#include "NetworkNamespaces.h"
#include "SecretServiceSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tavlo {
namespace {

using Request = SingleInstance::Request;

TEST(SingleInstance, RequestsTravelAsOneLine) {
    struct Case {
        QByteArray line;
        std::optional<Request> request;
    };
    const Case cases[] = {
        {"show\n", Request{}},
        {"link tvl://10.0.0.7:5960/abc\n", Request{QString("tvl://10.0.0.7:5960/abc")}},
        {"show", std::nullopt},                                 // no end of line
        {"link \n", std::nullopt},                              // no link
        {"raise\n", std::nullopt},                              // unknown
        {"link " + QByteArray(5000, 'a') + "\n", std::nullopt}, // longer than any link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.left(40).toStdString());
        EXPECT_EQ(SingleInstance::decode(c.line), c.request);
        if (c.request) {
            EXPECT_EQ(SingleInstance::encode(*c.request), c.line);
        }
    }
}

TEST(SingleInstance, ALaterClaimHandsItsRequestToTheFirst) {
    QTemporaryDir runtime;
    const QString directory = QDir(runtime.path()).filePath("tavlo");
    SingleInstance first(directory);
    std::vector<Request> received;
    QObject::connect(&first, &SingleInstance::requested, [&](const Request& r) { received.push_back(r); });
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    EXPECT_EQ(QFile::permissions(directory) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // The later start blocks while it hands on; the first answers from its event loop meanwhile.
    for (const Request& request : {Request{QString("tvl://10.0.0.7:5960/abc")}, Request{}}) {
        auto later = std::async(std::launch::async, [&] { return SingleInstance(directory).claim(request); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
        EXPECT_EQ(later.get(), SingleInstance::Outcome::handedOn);
    }
    EXPECT_EQ(received, (std::vector<Request>{Request{QString("tvl://10.0.0.7:5960/abc")}, Request{}}));
}

TEST(SingleInstance, ADirectoryOthersCanEnterIsNotTrusted) {
    QTemporaryDir runtime;
    const QString directory = QDir(runtime.path()).filePath("tavlo");
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
    EXPECT_EQ(SingleInstance(directory).claim({}), SingleInstance::Outcome::unchecked);
}

// A program's file by device and inode: /proc/PID/exe names it by a path that depends on the reader's
// mount namespace (in a chroot, a process under `ip netns exec` shows the host's path), its file does not.
struct ProgramFile {
    dev_t device = 0;
    ino_t inode = 0;
    static std::optional<ProgramFile> of(const std::string& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            return std::nullopt;
        return ProgramFile{status.st_dev, status.st_ino};
    }
    bool operator==(const ProgramFile&) const = default;
};

// The processes of this computer running `program`.
std::vector<pid_t> running(const ProgramFile& program) {
    std::vector<pid_t> pids;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toInt() <= 0)
            continue;
        if (ProgramFile::of("/proc/" + pid.toStdString() + "/exe") == program)
            pids.push_back(pid.toInt());
    }
    return pids;
}

// The test's own copies of the programs; whatever still runs them when the test ends, passed or
// failed, is killed, so no camera service outlives it.
class Programs {
public:
    explicit Programs(const QStringList& paths) {
        for (const QString& path : paths)
            if (auto file = ProgramFile::of(path.toStdString()))
                files_.push_back(*file);
    }
    ~Programs() {
        for (const ProgramFile& file : files_) {
            for (pid_t pid : running(file))
                ::kill(pid, SIGKILL);
            if (!QTest::qWaitFor([&] { return running(file).empty(); }, 5000))
                ADD_FAILURE() << "a process of the test's programs outlived the test";
        }
    }
    bool complete(int count) const { return static_cast<int>(files_.size()) == count; }
    const ProgramFile& operator[](size_t i) const { return files_[i]; }

private:
    std::vector<ProgramFile> files_;
};

// The environment of a real Tavlo of the test's own: a private runtime folder and home, and a settings
// file by which no update check leaves this computer. Empty when the settings cannot be written.
std::optional<QProcessEnvironment> ownEnvironment(const QTemporaryDir& runtime, const QTemporaryDir& home) {
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("HOME", home.path());
    QDir().mkpath(home.filePath("config/tavlo"));
    QFile settings(home.filePath("config/tavlo/tavlo.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return std::nullopt;
    settings.write("[site]\nbase=http://127.0.0.1:1/\n");
    return environment;
}

TEST(SingleInstance, ASecondStartLeavesOneInstanceAndOneCameraService) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // The real programs look for phones on every interface: they run where only loopback exists.
    if (auto why = test::NetworkNamespaces::unavailable())
        GTEST_SKIP() << *why;
    test::NetworkNamespaces namespaces;
    const std::string ns = namespaces.add();
    // The application finds the camera service next to itself: both in a folder of their own.
    QTemporaryDir folder;
    const QString app = folder.filePath("tavlo");
    const QString camera = folder.filePath("tavlo-camera");
    ASSERT_TRUE(QFile::copy(TAVLO_APP_BINARY, app));
    ASSERT_TRUE(QFile::copy(TAVLO_CAMERA_BINARY, camera));
    const Programs programs({app, camera});
    ASSERT_TRUE(programs.complete(2));
    const ProgramFile& appFile = programs[0];
    const ProgramFile& cameraFile = programs[1];
    QTemporaryDir runtime, home;
    std::optional<QProcessEnvironment> own = ownEnvironment(runtime, home);
    ASSERT_TRUE(own);
    QProcessEnvironment environment = *own;
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    auto inNamespace = [&](QStringList arguments) {
        return QStringList{"netns", "exec", QString::fromStdString(ns), app} + arguments;
    };

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start("ip", inNamespace({"--headless"}));
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray printed;
    auto saw = [&](const char* text) {
        return QTest::qWaitFor(
            [&] {
                printed += first.readAll();
                return printed.contains(text);
            },
            15000);
    };
    ASSERT_TRUE(saw("camera: ")) << printed.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running(cameraFile).size() == 1; }, 10000))
        << printed.toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    const QString link = "tvl://127.0.0.1:9/" + QString(32, 'c');
    second.start("ip", inNamespace({"--link", link}));
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second start ends";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_TRUE(saw("connecting: yes")) << "the running one took the link: " << printed.toStdString();
    EXPECT_EQ(running(appFile).size(), 1u);
    EXPECT_EQ(running(cameraFile).size(), 1u);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return running(cameraFile).empty(); }, 5000))
        << "the camera service ends with it";
}

// A display of its own with a window manager on it, for the real application's window.
class Desktop {
public:
    // Why there can be none here, or nothing.
    static std::optional<std::string> unavailable() {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return std::string(tool) + " is not installed (scripts/install-deps test)";
        return std::nullopt;
    }

    Desktop() {
        // The server picks a free display itself and names it once it accepts clients, so runs beside
        // each other never meet on one display.
        server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        QByteArray named;
        const bool started = server_.waitForStarted(10000) &&
                             QTest::qWaitFor(
                                 [&] {
                                     named += server_.readAllStandardOutput();
                                     return named.contains('\n') || server_.state() == QProcess::NotRunning;
                                 },
                                 20000);
        bool number = false;
        int display = named.trimmed().toInt(&number);
        if (!started || !number) {
            problem_ = "Xvfb named no display: " + server_.readAllStandardError().toStdString();
            return;
        }
        display_ = QString(":%1").arg(display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display_);
        manager_.setProcessEnvironment(environment);
        manager_.start("openbox", {"--sm-disable"});
        // The manager is up once it names itself on the root window; a loaded machine may take a while.
        managed_ = manager_.waitForStarted(10000) &&
                   QTest::qWaitFor(
                       [&] {
                           return manager_.state() == QProcess::NotRunning ||
                                  run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
                       },
                       30000) &&
                   manager_.state() != QProcess::NotRunning;
        if (!managed_)
            problem_ = "openbox did not manage " + display_.toStdString() + ": " +
                       manager_.readAllStandardError().toStdString();
    }
    ~Desktop() {
        finish(manager_);
        finish(server_);
    }

    bool ready() const { return managed_; }
    const QString& display() const { return display_; }
    const std::string& problem() const { return problem_; }

    // Runs an X tool on this display; what it printed.
    QString run(const QString& tool, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display_);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private:
    static void finish(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QProcess server_;
    QProcess manager_;
    QString display_;
    bool managed_ = false;
    std::string problem_; // why the desktop is not ready
};

TEST(SingleInstance, ASecondStartBringsBackAMinimizedWindowMappedAndActive) {
    if (auto reason = Desktop::unavailable())
        GTEST_SKIP() << *reason;
    if (auto why = test::NetworkNamespaces::unavailable())
        GTEST_SKIP() << *why;
    test::NetworkNamespaces namespaces;
    const std::string ns = namespaces.add();
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.problem();

    QTemporaryDir folder, runtime, home;
    const QString app = folder.filePath("tavlo");
    ASSERT_TRUE(QFile::copy(TAVLO_APP_BINARY, app));
    ASSERT_TRUE(QFile::copy(TAVLO_CAMERA_BINARY, folder.filePath("tavlo-camera")));
    std::optional<QProcessEnvironment> own = ownEnvironment(runtime, home);
    ASSERT_TRUE(own);
    QProcessEnvironment environment = *own;
    environment.insert("DISPLAY", desktop.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    const QStringList inNamespace{"netns", "exec", QString::fromStdString(ns), app};

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start("ip", inNamespace);
    ASSERT_TRUE(first.waitForStarted(5000));
    QString window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window =
                desktop.run("xdotool", {"search", "--onlyvisible", "--class", "^tavlo$"}).section('\n', 0, 0);
            return !window.isEmpty();
        },
        15000))
        << first.readAll().toStdString();
    auto state = [&] { return desktop.run("xprop", {"-id", window, "WM_STATE"}); };
    desktop.run("xdotool", {"windowminimize", window});
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().contains("Iconic"); }, 5000)) << state().toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start("ip", inNamespace);
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second start ends";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().contains("Normal"); }, 5000))
        << "still minimized: " << state().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.run("xdotool", {"getactivewindow"}) == window; }, 5000))
        << "active: " << desktop.run("xdotool", {"getactivewindow"}).toStdString() << ", not "
        << window.toStdString();

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

} // namespace
} // namespace tavlo
