/*
 * Builds a throwaway desktop session out of real daemons under one temporary folder. The
 * constructor makes the folders and the environment map that the child processes get; start()
 * brings up the bus, PipeWire and WirePlumber in that order, and startPortal() can then add the
 * permission dialog and the portal. Each step waits for a sign of readiness, such as a socket file
 * or a printed line, before the next one relies on it. Teardown runs the other way, with the bus
 * stopped after its clients and the folder deleted last.
 */
#include "PipeWireSession.h"

#include "TavloCore/Clock.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

extern char** environ;

namespace tavlo::test {

namespace fs = std::filesystem;

namespace {

// The program's full path on $PATH; empty when it is not there.
std::string onPath(const std::string& program) {
    // Walks the list entry by entry: "/usr/bin:/bin" gives "/usr/bin" (start 0, end 8), then
    // "/bin" (start 9, no further colon). Empty entries, as from a trailing colon, are skipped and
    // not taken as the current folder.
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Polls every 20 ms. The condition is tried before the deadline is looked at, so it runs at least
// once, and a slow condition can overrun the limit by its own length.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    double deadline = monotonicNow() + seconds;
    while (!condition()) {
        if (monotonicNow() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

PipeWireSession::PipeWireSession() {
    char pattern[] = "/tmp/tavlo-pipewire-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in pattern by now, so this is the real folder name.
    root_ = pattern;
    for (const char* dir : {"run", "config", "state", "data", "home"})
        fs::create_directories(root_ / dir);
    ::chmod((root_ / "run").c_str(), 0700);
    std::string run = (root_ / "run").string();
    // The bus address is fixed here, before a bus exists; start() must pass the same path to
    // dbus-daemon.
    environment_ = {
        {"XDG_RUNTIME_DIR", run},
        {"TAVLO_RUNTIME_DIR", run},
        {"PIPEWIRE_RUNTIME_DIR", run},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"HOME", (root_ / "home").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "bus").string()},
        // No PipeWire module may reach for a real desktop.
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
}

PipeWireSession::~PipeWireSession() {
    // Clients go before the bus they talk to, and the folder goes once no daemon has its sockets
    // or files in use. The error_code form of remove_all reports failure without throwing, which a
    // destructor must not do.
    portal_.reset();
    dialog_.reset();
    stopPipeWire();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::optional<std::string> PipeWireSession::missing() {
    // Reports the first program that is absent, not the whole list.
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0"})
        if (onPath(program).empty())
            return std::string(program) + " is not installed";
    return std::nullopt;
}

std::optional<std::string> PipeWireSession::missingForBrowser() {
    if (onPath("chromium").empty())
        return std::string("chromium is not installed");
    // The portal is looked up by the fixed path that startPortal() runs, not on $PATH.
    if (access("/usr/libexec/xdg-desktop-portal", X_OK) != 0)
        return std::string("xdg-desktop-portal is not installed");
    return std::nullopt;
}

std::string PipeWireSession::program(const std::string& name) {
    return onPath(name);
}

bool PipeWireSession::start() {
    // The bus outlives stopPipeWire(), so a second start() keeps it and whatever is connected to
    // it. --nofork keeps the daemon as our direct child, so that ChildProcess holds the right
    // process.
    if (!bus_) {
        bus_ = std::make_unique<ChildProcess>(
            onPath("dbus-daemon"),
            std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + (root_ / "bus").string()},
            environment_);
        if (!waitFor([&] { return fs::exists(root_ / "bus"); }, 5))
            return false;
    }
    // Before a second start, stopPipeWire() must have run: this wait only looks for the socket
    // file, and one left by the old daemon would end it at once.
    pipewire_ = std::make_unique<ChildProcess>(onPath("pipewire"), std::vector<std::string>{}, environment_);
    if (!waitFor([&] { return fs::exists(root_ / "run" / "pipewire-0"); }, 5))
        return false;
    wireplumber_ =
        std::make_unique<ChildProcess>(onPath("wireplumber"), std::vector<std::string>{}, environment_);
    // WirePlumber links readers to the camera; it is ready once it has joined as a client.
    return waitFor([&] { return dump().find("\"WirePlumber\"") != std::string::npos; }, 10);
}

void PipeWireSession::stopPipeWire() {
    // WirePlumber is a client of the daemon, so it goes first. The socket and lock files are
    // removed by hand because a killed daemon leaves them behind; a missing file is no error here.
    wireplumber_.reset();
    pipewire_.reset();
    std::error_code ignored;
    fs::remove(root_ / "run" / "pipewire-0", ignored);
    fs::remove(root_ / "run" / "pipewire-0.lock", ignored);
}

bool PipeWireSession::startPortal(const std::string& accessDialog) {
    // Needs the bus from start(). The dialog must own its bus name before the portal comes up and
    // looks for its back ends, hence the wait for "ready".
    dialog_ = std::make_unique<ChildProcess>(accessDialog, std::vector<std::string>{}, environment_);
    if (!dialog_->waitForLine("ready", 10))
        return false;
    // The portal reads its back ends from this folder, and takes the one for this "desktop".
    fs::create_directories(root_ / "portals");
    // DBusName must equal the name the dialog program owns, and UseIn must equal
    // XDG_CURRENT_DESKTOP below. The stream is a temporary, so the file is closed and complete
    // before the portal starts.
    std::ofstream(root_ / "portals" / "tavlotest.portal")
        << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.tavlotest\n"
           "Interfaces=org.freedesktop.impl.portal.Access;\nUseIn=tavlotest\n";
    // A copy, so that the two portal settings reach the portal alone and not later children of the
    // session.
    auto environment = environment_;
    environment["XDG_DESKTOP_PORTAL_DIR"] = (root_ / "portals").string();
    environment["XDG_CURRENT_DESKTOP"] = "tavlotest";
    portal_ = std::make_unique<ChildProcess>("/usr/libexec/xdg-desktop-portal",
                                             std::vector<std::string>{"-v"}, environment);
    return portal_->waitForLine("providing portal org.freedesktop.portal.Camera", 10) &&
           portal_->waitForLine("org.freedesktop.portal.Desktop acquired", 10);
}

// Covers only processes held at the moment: after stopPipeWire() the text of PipeWire and
// WirePlumber is gone. The bus has no section.
std::string PipeWireSession::output() const {
    std::string text;
    if (pipewire_)
        text += "pipewire:\n" + pipewire_->output();
    if (wireplumber_)
        text += "wireplumber:\n" + wireplumber_->output();
    if (dialog_)
        text += "access dialog:\n" + dialog_->output();
    if (portal_)
        text += "portal:\n" + portal_->output();
    return text;
}

std::string PipeWireSession::dump() const {
    return capture("pw-dump", {}, environment_);
}

std::string capture(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment) {
    int out[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
    // output.
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    // argv and envp hold bare pointers into program, arguments and env, which therefore have to
    // live until the spawn call returns.
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before reading, or the loop below would never see the end
    // of the stream.
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char chunk[65536];
        ssize_t n;
        // Reads until end of file or a real error; an interrupted read is tried again. Reading
        // comes before waitpid, since a child with more output than the pipe holds would block and
        // never exit. Its exit status is not looked at.
        while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(chunk, size_t(n));
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return text;
}

} // namespace tavlo::test
