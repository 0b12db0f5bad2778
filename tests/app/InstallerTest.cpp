/*
 * Checks how the camera's setup is judged, reported and kept running, from the pure mapping of a
 * situation to a state up to real service processes. CameraInstaller asks a CameraSystem for the
 * service, the kernel module and the camera's outputs, and reports a State through a callback.
 * Some tests give it a fake system, others a LinuxCameraSystem whose paths lead into a temporary
 * tree. Checks that can wait run off the main thread and their results come through the event
 * loop, so those tests wait with qWaitFor. A tree must be arranged before the system that takes
 * its paths is built.
 */
#include "FakeCameraSystem.h"
#include "QtPrinting.h"
#include "app/installer/CameraInstaller.h"
#include "app/installer/LinuxCameraSystem.h"
#include "app/installer/Subprocess.h"
#include "camera-extension/interface/BuildVersion.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlo {
namespace {

using State = CameraInstaller::State;
using Loopback = CameraSystem::Loopback;

const State moveState = State::failed(std::string(CameraInstaller::moveText));
const State genericState = State::failed(std::string(CameraInstaller::genericText));
const State packageState = State::failed(std::string(CameraInstaller::packageText));
// Written out in full because the text names the devices found: "Another Virtual Camera" is what
// the case of a module loaded by another program puts into its tree.
const std::string otherProgramText =
    "The camera module was loaded without a \"Phone Webcam\" device (its devices: \"Another Virtual "
    "Camera\"), probably by another program. Fix: when no program uses those devices: sudo modprobe -r "
    "v4l2loopback && sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Phone Webcam\"";

// Without outputs the camera is published nowhere that is known, which leaves the decision to the
// service and the module flags.
CameraInstaller::Situation situation(bool found, bool running, Loopback loopback,
                                     CameraSystem::Outputs outputs = {}) {
    return {found, running, loopback, std::move(outputs)};
}

TEST(CameraInstaller, EachSituationHasItsState) {
    struct Case {
        const char* name;
        CameraInstaller::Situation situation;
        State state;
    };
    // The order of precedence shows in the rows: a missing binary comes before a stopped service,
    // and both before anything about the module. The flags read: our device, module loaded, module
    // for the running kernel, module for another kernel. With {false, false, true, true} the
    // running kernel's module counts, so approval is asked for and not a restart.
    const Case cases[] = {
        {"service missing", situation(false, false, {true, true, true, false}), moveState},
        {"service does not start", situation(true, false, {true, true, true, false}), genericState},
        {"device present", situation(true, true, {true, true, true, false}), State::installed()},
        {"loaded without our device", situation(true, true, {false, true, true, false}), genericState},
        {"module present, not loaded", situation(true, true, {false, false, true, false}),
         State::needsApproval()},
        {"module present for this and another kernel", situation(true, true, {false, false, true, true}),
         State::needsApproval()},
        {"module only for another kernel", situation(true, true, {false, false, false, true}),
         State::needsRestart()},
        {"module missing", situation(true, true, {false, false, false, false}), packageState},
        // The PipeWire camera needs no module; where applications find the camera goes with the state.
        {"no module, PipeWire camera published",
         situation(true, true, {false, false, false, false}, {"", "tavlo_phone_webcam"}),
         State::installed({"", "tavlo_phone_webcam"})},
        {"loaded without our device, PipeWire camera published",
         situation(true, true, {false, true, true, false}, {"", "tavlo_phone_webcam"}),
         State::installed({"", "tavlo_phone_webcam"})},
        // The module's steps still lead to the loopback device, for applications that open /dev/video*.
        {"module present but not loaded, PipeWire camera published",
         situation(true, true, {false, false, true, false}, {"", "tavlo_phone_webcam"}),
         State::needsApproval({"", "tavlo_phone_webcam"})},
        {"module only for another kernel, PipeWire camera published",
         situation(true, true, {false, false, false, true}, {"", "tavlo_phone_webcam"}),
         State::needsRestart({"", "tavlo_phone_webcam"})},
        {"device and PipeWire camera",
         situation(true, true, {true, true, true, false}, {"/dev/video10", "tavlo_phone_webcam"}),
         State::installed({"/dev/video10", "tavlo_phone_webcam"})},
        {"service down, PipeWire camera once published",
         situation(true, false, {false, false, false, false}, {"", "tavlo_phone_webcam"}), genericState},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraInstaller::stateFor(c.situation), c.state) << c.name;
    // A problem the setup check found wins over every state but a missing or stopped service and a
    // published PipeWire camera, which applications reach without the module.
    EXPECT_EQ(CameraInstaller::stateFor(situation(true, true, {true, true, true, false}), "Secure Boot."),
              State::failed("Secure Boot."));
    // The service is missing, so the problem found by the setup check is not the one to show.
    EXPECT_EQ(CameraInstaller::stateFor(situation(false, false, {}), "Secure Boot."), moveState);
    EXPECT_EQ(
        CameraInstaller::stateFor(
            situation(true, true, {true, true, true, false}, {"", "tavlo_phone_webcam"}), "Secure Boot."),
        State::installed({"", "tavlo_phone_webcam"}));
}

TEST(CameraInstaller, SaysWhereApplicationsFindTheCamera) {
    struct Case {
        CameraSystem::Outputs where;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"/dev/video10", ""}, "/dev/video10"},
        {{"", "tavlo_phone_webcam"}, "\u201CPhone Webcam\u201D in PipeWire"},
        {{"/dev/video10", "tavlo_phone_webcam"}, "/dev/video10 and as \u201CPhone Webcam\u201D in PipeWire"},
    };
    // The text for both places carries its own "and as", so a sentence that begins "Applications
    // find it as" can take any non-empty one unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(State::installed(c.where).whereText(), c.text);
    // Only the state matters to the report.
    EXPECT_EQ(State::installed({"/dev/video10", "tavlo_phone_webcam"}).description(), "installed");
}

TEST(CameraInstaller, StatesDescribeThemselvesForTheReport) {
    EXPECT_EQ(State().description(), "unknown");
    EXPECT_EQ(State::needsApproval().description(), "needsApproval");
    EXPECT_EQ(State::needsRestart().description(), "needsRestart");
    EXPECT_EQ(State::installed().description(), "installed");
    EXPECT_EQ(State::failed("Some text.").description(), "failed(\"Some text.\")");
    // The text is part of the comparison, so two failures with different texts are different
    // states.
    EXPECT_NE(State::failed("a"), State::failed("b"));
    EXPECT_EQ(State::failed("a"), State::failed("a"));
}

TEST(CameraInstaller, AsksTheRunningServiceWhereApplicationsFindTheCamera) {
    test::FakeCameraSystem system;
    system.kernel = Loopback{false, false, false, false}; // no module at all
    system.where = {"", "tavlo_phone_webcam"};
    std::vector<State> states;
    CameraInstaller installer(system, [&](const State& state) { states.push_back(state); });
    installer.activate();
    // No event loop runs here: with this fake the checks finish inside activate(), and exactly one
    // report must have come by its return.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], State::installed({"", "tavlo_phone_webcam"}));
}

// A computer whose checks each wait until the test lets them go, the installer leaves, or 10 s pass.
class SlowCameraSystem : public test::FakeCameraSystem {
public:
    // Tells the installer that these calls may block, which moves them off the main thread.
    // calledOnMain records whether that held.
    bool callsCanWait() const override { return true; }
    std::optional<std::string> serviceBinary() override {
        hold();
        return FakeCameraSystem::serviceBinary();
    }
    bool startService(const std::string& path) override {
        hold();
        return FakeCameraSystem::startService(path);
    }
    Loopback loopback() override {
        hold();
        return FakeCameraSystem::loopback();
    }
    // The installer calls this as it ends. Opening the gate here lets a held check return, so the
    // installer's end does not have to sit out the 10 s limit.
    void leave() override {
        left = true;
        release();
    }

    void release() {
        std::lock_guard guard(lock);
        // The gate stays open: checks that come after the release pass straight through.
        open = true;
        opened.notify_all();
    }
    // Runs at the start of each overridden check. The count rises before the wait, so a test can
    // see that a check is in progress while it is still held. The predicate covers a release that
    // came before the wait began, and after 10 s the check goes on by itself, so a failed test
    // cannot hang for ever.
    void hold() {
        if (std::this_thread::get_id() == mainThread)
            calledOnMain = true;
        ++held;
        std::unique_lock guard(lock);
        opened.wait_for(guard, std::chrono::seconds(10), [&] { return open; });
    }

    // Taken while the object is built, which the tests do on the main thread.
    const std::thread::id mainThread = std::this_thread::get_id();
    // Atomic, since the installer's worker writes these while the test reads them from the main
    // thread.
    std::atomic<bool> calledOnMain{false};
    std::atomic<int> held{0};
    std::atomic<bool> left{false};
    std::mutex lock;
    std::condition_variable opened;
    bool open = false; // guarded by lock
};

// Counts the main thread's timer ticks.
struct Heartbeat {
    // Ticks advance only while the main thread's event loop turns, so a blocked main thread shows
    // as a count that stands still. The timer is a member, so the connection that captures this
    // ends with the object.
    Heartbeat() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start();
    }
    QTimer timer;
    int ticks = 0;
};

TEST(CameraInstaller, ChecksThatWaitLeaveTheMainThreadFree) {
    SlowCameraSystem system;
    std::vector<State> states;
    CameraInstaller installer(system, [&](const State& state) { states.push_back(state); });
    Heartbeat beat;

    installer.activate();
    // The first check is still held, yet the main thread runs its timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.held >= 1 && beat.ticks >= 5; }, 5000));
    // Nothing may be reported, not even a provisional state, before the checks have been answered.
    EXPECT_TRUE(states.empty());

    // One release is enough for the binary, the start and the module check, because the gate does
    // not close again.
    system.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 10000));
    EXPECT_EQ(states, std::vector<State>{State::installed()});
    EXPECT_EQ(system.started, "/opt/tavlo/tavlo-camera");
    EXPECT_EQ(installer.starts(), 1);
    EXPECT_FALSE(system.calledOnMain);
    // leave() belongs to the installer's end, and this installer is still alive.
    EXPECT_FALSE(system.left);
}

TEST(CameraInstaller, EndedWhileACheckIsHeldItStopsWithoutAWord) {
    SlowCameraSystem system;
    int reports = 0;
    auto installer = std::make_unique<CameraInstaller>(system, [&](const State&) { ++reports; });
    installer->activate();
    // Waits until a check is really held; otherwise the installer could end before its worker had
    // begun and the test would show nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.held >= 1; }, 5000));
    QElapsedTimer clock;
    clock.start();
    // Ending the installer must wake the held check. Left alone it would wait for up to 10 s, so
    // an end within 2 s shows that leave() reached it.
    installer.reset();
    EXPECT_LT(clock.elapsed(), 2000) << "the held check was told to give up";
    EXPECT_TRUE(system.left);
    QTest::qWait(50); // a result posted before the end would arrive now
    EXPECT_EQ(reports, 0);
    // The binary check was the only one entered. Had the worker gone on after being let go,
    // starting the service would have raised the count to 2.
    EXPECT_EQ(system.held, 1) << "no further check after the end";
}

TEST(CameraInstaller, ApprovalLoadsTheModuleOnceThenLooksAgain) {
    test::FakeCameraSystem system;
    // The module is there for the running kernel but not loaded, the situation in which approval
    // is needed.
    system.kernel = Loopback{false, false, true, false};
    std::vector<State> states;
    CameraInstaller installer(system, [&](const State& state) { states.push_back(state); });
    installer.activate();
    EXPECT_EQ(states, std::vector<State>{State::needsApproval()});
    EXPECT_EQ(system.started, "/opt/tavlo/tavlo-camera");

    installer.approve();
    // The first prompt is still open, so this second call must not open another.
    installer.approve();
    EXPECT_EQ(system.prompts, 1) << "one prompt at a time";
    system.finishPrompt(false);
    EXPECT_EQ(states.back(), State::needsApproval()) << "refused at the prompt";
    // A refusal closes the prompt, so approving again may open a new one. That makes two prompts
    // for three calls.
    installer.approve();
    system.finishPrompt(true);
    EXPECT_EQ(states.back(), State::installed());
    EXPECT_EQ(system.prompts, 2);
}

TEST(CameraInstaller, APromptEndingAfterTheInstallerIsGoneReportsNothing) {
    test::FakeCameraSystem system;
    system.kernel = Loopback{false, false, true, false};
    int reports = 0;
    {
        CameraInstaller installer(system, [&](const State&) { ++reports; });
        // The installer goes out of scope with its prompt still open. The system outlives it and
        // still holds the callback, which must then do nothing.
        installer.approve();
    }
    system.finishPrompt(true);
    EXPECT_EQ(reports, 0);
}

// A fake system tree: sysfs, /lib/modules and the application's directory.
class FakeTree {
public:
    // Each path leads into the temporary directory and the kernel release is fixed, so the results
    // do not depend on the computer running the tests. No runtime directory for a user manager is
    // set, which is why the service runs as a child unless a test adds one.
    FakeTree() {
        paths.appDir = path("app");
        paths.sysRoot = path("sys");
        paths.modulesRoot = path("modules");
        paths.dkmsRoot = path("dkms");
        paths.kernelRelease = "6.1.0-running";
        // The camera service's own directory, separate for each tree, so a service started by one
        // test is not found by another.
        paths.cameraRuntimeDir = path("run");
        QDir().mkpath(QString::fromStdString(paths.appDir));
        QDir().mkpath(QString::fromStdString(paths.cameraRuntimeDir));
        // An ordinary webcam in every tree: a video device alone must not pass for ours. As in
        // sysfs, the name ends with a newline.
        write("sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
    }

    std::string path(const std::string& relative) const {
        return directory.filePath(QString::fromStdString(relative)).toStdString();
    }
    // Creates the missing parent directories and replaces a file already there. It is const
    // because only the disk changes, which lets the cases arrange a tree through a const
    // reference.
    void write(const std::string& relative, const QByteArray& content, bool executable = false) const {
        QString file = QString::fromStdString(path(relative));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(content);
        out.close();
        if (executable)
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
    }
    // By default the real camera service.
    void service(const QByteArray& script = "#!/bin/sh\nexec " TAVLO_CAMERA_BINARY "\n") const {
        // The default script ends in exec, so the service takes over the shell's process and keeps
        // the pid that the installer started.
        write("app/tavlo-camera", script, true);
    }
    void moduleFor(const std::string& release) const {
        // In modules.dep the module stands before the colon and what it depends on after it. The
        // second entry is the one that says v4l2loopback is installed for this release.
        write("modules/" + release + "/modules.dep",
              "kernel/drivers/media/v4l2-core/videodev.ko.xz: kernel/drivers/media/mc/mc.ko.xz\n"
              "updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko.xz\n");
    }
    void otherModulesFor(const std::string& release) const {
        // A near miss on purpose: "v4l2loopback-like" begins with the module's name but is another
        // module, so a search for the bare prefix would be wrong.
        write("modules/" + release + "/modules.dep", "kernel/drivers/media/v4l2-core/videodev.ko.xz:\n"
                                                     "kernel/drivers/misc/v4l2loopback-like.ko:\n");
    }
    // A loaded module has a directory under /sys/module, and its presence alone makes the module
    // count as loaded.
    void loaded() const { QDir().mkpath(QString::fromStdString(path("sys/module/v4l2loopback/parameters"))); }
    void device() const { write("sys/class/video4linux/video10/name", "Phone Webcam\n"); }

    // Removes the whole tree when it is destroyed, so a FakeTree has to outlive the system and
    // services that use it.
    QTemporaryDir directory;
    LinuxCameraSystem::Paths paths;
};

TEST(LinuxCameraSystem, ProbesMapEachSystemSituationToItsState) {
    struct Case {
        const char* name;
        std::function<void(const FakeTree&)> arrange;
        // Compared only when the service binary is found, so the first two cases leave it at its
        // default.
        Loopback loopback;
        State state;
    };
    const Case cases[] = {
        {"service binary missing", [](const FakeTree& t) { t.device(); }, {}, moveState},
        {"service not executable",
         [](const FakeTree& t) { t.write("app/tavlo-camera", "#!/bin/sh\n"), t.device(); },
         {},
         moveState},
        {"module missing",
         [](const FakeTree& t) { t.service(), t.otherModulesFor("6.1.0-running"); },
         {false, false, false, false},
         packageState},
        {"module present, not loaded",
         [](const FakeTree& t) { t.service(), t.moduleFor("6.1.0-running"); },
         {false, false, true, false},
         State::needsApproval()},
        {"module for another kernel only",
         [](const FakeTree& t) { t.service(), t.moduleFor("6.1.0-old"), t.otherModulesFor("6.1.0-running"); },
         {false, false, false, true},
         State::needsRestart()},
        {"loaded by another program",
         [](const FakeTree& t) {
             t.service(), t.moduleFor("6.1.0-running"), t.loaded();
             t.write("sys/class/video4linux/video4/name", "Another Virtual Camera\n");
             // This attribute comes from the v4l2loopback driver and marks video4 as one of its
             // devices. The integrated camera has none, and the expected text does not list it.
             t.write("sys/class/video4linux/video4/max_openers", "10\n");
         },
         {false, true, true, false},
         State::failed(otherProgramText)},
        {"device present",
         [](const FakeTree& t) { t.service(), t.moduleFor("6.1.0-running"), t.loaded(), t.device(); },
         {true, true, true, false},
         State::installed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        c.arrange(tree);
        LinuxCameraSystem system(tree.paths);
        EXPECT_FALSE(system.userSystemd()) << "no user manager in the fake tree: the service is a child";
        if (system.serviceBinary()) {
            EXPECT_EQ(system.loopback(), c.loopback);
        }
        // Empty until the first report, which tells "no report yet" apart from a reported state.
        std::optional<State> state;
        CameraInstaller installer(system, [&](const State& s) { state = s; });
        installer.activate();
        // The service's answer comes through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.has_value(); }, 10000));
        EXPECT_EQ(*state, c.state);
        // The service is started whenever its binary is there, also in the cases that end in
        // approval, restart or a missing module. Without a binary there must be no child.
        EXPECT_EQ(system.childPid() != 0, system.serviceBinary().has_value());
    }
}

// A module built for a kernel whose headers alone came in (DKMS builds for every kernel with headers)
// is no reason to restart: that kernel cannot be started. The running kernel's headers are the fix,
// named only when apt has them.
TEST(LinuxCameraSystem, OnlyAnInstalledKernelIsOneToRestartInto) {
    struct Case {
        const char* name;
        // The module for 6.1.0-old is present in each case; only this image decides whether that
        // kernel can be restarted into.
        bool image;           // the other kernel's image is in /boot
        const char* aptKnows; // the packages apt knows
        State state;
    };
    const std::string headersText =
        "The camera module cannot be built for the running kernel 6.1.0-running: ";
    const Case cases[] = {
        {"the other kernel is installed", true, "", State::needsRestart()},
        {"its headers alone, apt has the running kernel's", false, "linux-headers-6.1.0-running",
         State::failed(headersText +
                       "its headers are missing. Fix: sudo apt install linux-headers-6.1.0-running")},
        {"its headers alone, apt has none for the running kernel", false, "",
         State::failed(headersText +
                       "Debian has no headers package for it (linux-headers-6.1.0-running). Fix: "
                       "install a Debian kernel with its headers package, then restart the "
                       "computer into it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.service();
        tree.moduleFor("6.1.0-old");
        tree.otherModulesFor("6.1.0-running");
        // The module's DKMS source is present, so the missing piece is the build for the running
        // kernel and not the package.
        QDir().mkpath(QString::fromStdString(tree.path("dkms/v4l2loopback/0.12.7")));
        QDir().mkpath(QString::fromStdString(tree.path("boot")));
        if (c.image)
            tree.write("boot/vmlinuz-6.1.0-old", "kernel");
        // One package per line. An empty list leaves a single blank line, which matches no package
        // name.
        tree.write("known", QByteArray(c.aptKnows) + "\n");
        // Stands in for apt-cache: the loop leaves the last argument in $last, and grep succeeds
        // only if that package is a whole line of the list. -F takes the dots in the release
        // literally.
        tree.write("apt-cache",
                   "#!/bin/sh\nfor last; do :; done\ngrep -qxF -- \"$last\" \"$(dirname \"$0\")/known\"\n",
                   true);
        // Changed before the system is built from these paths, as it would not see a later change
        // if it keeps a copy.
        tree.paths.bootRoot = tree.path("boot");
        tree.paths.aptCache = tree.path("apt-cache");
        LinuxCameraSystem system(tree.paths);
        EXPECT_EQ(system.loopback().forOtherKernel, c.image);
        std::optional<State> state;
        CameraInstaller installer(system, [&](const State& s) { state = s; });
        installer.activate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.has_value(); }, 10000));
        EXPECT_EQ(*state, c.state);
    }
}

TEST(LinuxCameraSystem, TheServiceRunsAsAChildUntilTheApplicationEnds) {
    FakeTree tree;
    // The marker file shows that the script really ran, and exec lets sleep keep the pid that the
    // test checks later.
    tree.service("#!/bin/sh\necho ready > \"$(dirname \"$0\")/started\"\nexec sleep 30\n");
    qint64 pid = 0;
    {
        LinuxCameraSystem system(tree.paths);
        auto binary = system.serviceBinary();
        ASSERT_TRUE(binary);
        EXPECT_EQ(*binary, tree.path("app/tavlo-camera"));
        ASSERT_TRUE(system.startService(*binary));
        ASSERT_NE(system.childPid(), 0);
        pid = system.childPid();
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(system.startService(*binary)) << "already running";
        EXPECT_EQ(system.childPid(), pid) << "not started twice";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QFile::exists(QString::fromStdString(tree.path("app/started"))); }, 10000));
    }
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but was not collected still exists, so this also shows that the system waited for its child.
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "stopped with the application";

    // A service that cannot even start is a failure of its own.
    FakeTree broken;
    // The file is executable and so is found as the service, but its interpreter does not exist,
    // so running it fails. startService must report that and not count the attempt as a start.
    broken.service("#!/nonexistent/interpreter\n");
    LinuxCameraSystem system(broken.paths);
    EXPECT_FALSE(system.startService(*system.serviceBinary()));
}

// The states an installer reports, as they come.
struct Reports {
    std::vector<State> states;
    CameraInstaller::Changed changed() {
        // The callback captures this, so a Reports object must outlive the installer and stay
        // where it is. The tests declare it first for that reason.
        return [this](const State& state) { states.push_back(state); };
    }
    // Looks only at reports from index "after" on, so an older equal state does not count. The
    // index is cut to the number of reports: with after = 1 and none so far, the search starts at
    // the end and finds nothing, without stepping past it.
    bool waitFor(const State& state, size_t after, int ms) {
        return QTest::qWaitFor(
            [&] {
                return std::find(states.begin() + long(std::min(after, states.size())), states.end(),
                                 state) != states.end();
            },
            ms);
    }
};

TEST(CameraInstaller, AServiceThatExitsAtOnceIsAFailureWithItsReason) {
    FakeTree tree;
    tree.service("#!/bin/sh\nexit 1\n");
    // Module and device are in place, so only the service can be the cause of the failure.
    tree.moduleFor("6.1.0-running"), tree.loaded(), tree.device();
    LinuxCameraSystem system(tree.paths);
    Reports reports;
    CameraInstaller installer(system, reports.changed());
    installer.activate();
    ASSERT_TRUE(reports.waitFor(genericState, 0, 10000));
    // The reason says what happened to the process. It is read apart from the comparison with
    // genericState, and the report's description carries it too.
    EXPECT_NE(reports.states.front().reason().find("exited"), std::string::npos)
        << reports.states.front().reason();
    EXPECT_NE(reports.states.front().description().find("exited"), std::string::npos);
    // Tried again after a pause, and failing again the same way.
    EXPECT_TRUE(QTest::qWaitFor([&] { return installer.starts() >= 2; }, 5000));
    // The device exists the whole time, yet between the failed starts the camera must not be
    // reported as installed.
    EXPECT_EQ(std::count(reports.states.begin(), reports.states.end(), State::installed()), 0);
}

TEST(CameraInstaller, AServiceThatDiesIsStartedAgain) {
    FakeTree tree;
    // The real service, killed 5 s after each start.
    tree.service("#!/bin/sh\nexec timeout -s KILL 5 " TAVLO_CAMERA_BINARY "\n");
    tree.moduleFor("6.1.0-running"), tree.loaded(), tree.device();
    LinuxCameraSystem system(tree.paths);
    Reports reports;
    CameraInstaller installer(system, reports.changed());
    installer.activate();
    ASSERT_TRUE(reports.waitFor(State::installed(), 0, 10000));
    EXPECT_EQ(installer.starts(), 1);
    // Trouble once it dies, then the camera again.
    ASSERT_TRUE(reports.waitFor(genericState, 1, 12000));
    // The second "installed" has to come after the failure. With installed, failed, installed this
    // is 1 and the search finds index 2; a search from 0 would be content with the first report.
    size_t failedAt = size_t(std::find(reports.states.begin(), reports.states.end(), genericState) -
                             reports.states.begin());
    ASSERT_TRUE(reports.waitFor(State::installed(), failedAt, 10000));
    EXPECT_EQ(installer.starts(), 2);
}

// A user manager whose systemctl and systemd-run hang until the test lets them go, then fail: the
// service then runs as a child. The tools come first on PATH while this lives.
class HangingSystemd {
public:
    // Must come before the LinuxCameraSystem, since it adds the runtime directory to the tree's
    // paths. The old PATH is copied before it is changed, so that the destructor can put it back.
    explicit HangingSystemd(FakeTree& tree) : tree_(tree), path_(std::getenv("PATH")) {
        tree.paths.runtimeDir = tree.path("xdg");
        // This file makes the system believe that a user manager is running; without it the tools
        // would not be asked at all.
        tree.write("xdg/systemd/private", "");
        // Each tool notes its own pid, waits for the file "go" and then fails. The pids let a test
        // count the calls and check that the processes are gone.
        for (const char* tool : {"systemctl", "systemd-run"})
            tree.write(std::string("tools/") + tool,
                       "#!/bin/sh\necho $$ >> \"" + QByteArray::fromStdString(tree.path("tools/pids")) +
                           "\"\nwhile [ ! -e \"" + QByteArray::fromStdString(tree.path("tools/go")) +
                           "\" ]; do sleep 0.05; done\nexit 1\n",
                       true);
        ::setenv("PATH", (tree.path("tools") + ":" + path_).c_str(), 1);
    }
    ~HangingSystemd() { ::setenv("PATH", path_.c_str(), 1); }

    // The file stays, so tools started after the release fail at once and do not hang again.
    void release() const { tree_.write("tools/go", ""); }
    // The tools started so far.
    std::vector<pid_t> started() const {
        // Before a tool has run the file does not exist and the list is empty. The last newline
        // leaves an empty piece after the split, which is skipped.
        QFile file(QString::fromStdString(tree_.path("tools/pids")));
        std::vector<pid_t> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pids.push_back(pid_t(line.toInt()));
        return pids;
    }

private:
    // Kept by reference, so the tree must outlive this object.
    FakeTree& tree_;
    std::string path_;
};

TEST(CameraInstaller, AHungSystemctlLeavesTheMainThreadFree) {
    FakeTree tree;
    tree.service();
    tree.moduleFor("6.1.0-running"), tree.loaded(), tree.device();
    HangingSystemd systemd(tree);
    LinuxCameraSystem system(tree.paths);
    // Makes sure the user manager is really tried; otherwise the service would run as a child from
    // the start and nothing would hang.
    ASSERT_TRUE(system.userSystemd());
    Reports reports;
    CameraInstaller installer(system, reports.changed());
    Heartbeat beat;
    installer.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !systemd.started().empty() && beat.ticks >= 5; }, 5000));
    // A hanging tool is not a failure yet, so nothing is said while it is being waited for.
    EXPECT_TRUE(reports.states.empty());
    // The unit cannot be had: the service runs as a child, in the same steps as before.
    systemd.release();
    ASSERT_TRUE(reports.waitFor(State::installed(), 0, 15000));
    // The failed attempt with systemd is not reported; only the outcome of the whole check is.
    EXPECT_EQ(reports.states.size(), 1u);
    EXPECT_EQ(systemd.started().size(), 3u) << "is-active, start, systemd-run";
    EXPECT_NE(system.childPid(), 0);
}

TEST(CameraInstaller, EndedWhileSystemctlHangsItStopsAtOnce) {
    FakeTree tree;
    tree.service();
    HangingSystemd systemd(tree);
    LinuxCameraSystem system(tree.paths);
    int reports = 0;
    auto installer = std::make_unique<CameraInstaller>(system, [&](const State&) { ++reports; });
    installer->activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !systemd.started().empty(); }, 5000));
    QElapsedTimer clock;
    clock.start();
    // The tools are never released in this test, so the end can only be quick if the installer
    // gives up the running systemctl itself.
    installer.reset();
    EXPECT_LT(clock.elapsed(), 2000) << "the hung systemctl was given up";
    QTest::qWait(50);
    EXPECT_EQ(reports, 0);
    // Giving up systemctl must not look like its failure, which would lead on to starting the
    // service as a child.
    EXPECT_EQ(system.childPid(), 0) << "no service started while leaving";
    // As signal 0 still finds an ended process that nobody collected, a failing call shows that
    // each tool was both ended and waited for.
    for (pid_t pid : systemd.started())
        EXPECT_NE(::kill(pid, 0), 0) << "systemctl " << pid << " was ended and collected";
}

TEST(CameraInstaller, AServiceOfAnotherBuildIsReplaced) {
    // Another build says its build; one from before the build property refuses to say.
    for (const std::string otherBuild : {"0.0.1+older", ""}) {
        SCOPED_TRACE(otherBuild.empty() ? "a build that does not say its build" : otherBuild);
        FakeTree tree;
        tree.service();
        tree.moduleFor("6.1.0-running"), tree.loaded(), tree.device();
        // A plain process, as the installer's own: a sanitizer build cannot follow QProcess's vfork.
        auto other = Subprocess::start(TAVLO_ANOTHER_BUILD_BINARY, {otherBuild},
                                       {"TAVLO_RUNTIME_DIR=" + tree.paths.cameraRuntimeDir});
        ASSERT_TRUE(other);
        // Ends the other build on every way out of this round, also when an ASSERT returns early,
        // so that it does not stay behind for the next one.
        struct Ended {
            std::optional<Subprocess>& process;
            ~Ended() { process->end(2); }
        } ended{other};
        LinuxCameraSystem system(tree.paths);
        std::optional<CameraSystem::Service> before;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The other build needs time to come up, so it is probed again until it answers.
                // Each round clears the last result first; otherwise an old reply without an
                // answer would end the inner wait at once.
                if (before && before->answers)
                    return true;
                before.reset();
                system.probeService([&](CameraSystem::Service s) { before = s; });
                return QTest::qWaitFor([&] { return before.has_value(); }, 3000) && before->answers;
            },
            10000));
        EXPECT_EQ(before->build, otherBuild);
        // The pid ties the answer to the process started above, so the installer really meets the
        // other build and not some other service.
        EXPECT_EQ(before->pid, other->pid());

        Reports reports;
        CameraInstaller installer(system, reports.changed());
        installer.activate();
        ASSERT_TRUE(reports.waitFor(State::installed(), 0, 15000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !other->running(); }, 3000)) << "the other build was ended";
        // Only the installer's own start is counted; ending the other build adds nothing.
        EXPECT_EQ(installer.starts(), 1);
        std::optional<CameraSystem::Service> after;
        system.probeService([&](CameraSystem::Service s) { after = s; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, 5000));
        EXPECT_TRUE(after->answers);
        EXPECT_EQ(after->build, BuildVersion::current());
        // The build alone would not tell who answers. The matching pid shows that it is the child
        // this system started in place of the other one.
        EXPECT_EQ(after->pid, system.childPid());
    }
}

} // namespace
} // namespace tavlo
