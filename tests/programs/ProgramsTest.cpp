/*
 * Runs the installed programs as child processes and checks what a user meets: exit statuses,
 * printed messages, and agreement between the help and the man pages. Most tests use a fixture
 * that points the programs at a private folder through env_; the last one runs inside a
 * PipeWireSession instead. A test that needs a camera service or a phone starts it first, waits
 * for its socket or its printed line, and keeps it alive while the program under test runs.
 */
#include "pipewire/PipeWireSession.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>

namespace tavlo {
namespace {

using test::ChildProcess;
namespace fs = std::filesystem;

// A folder of its own for each run: no saved phones, no camera service of the user's, no user manager.
class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time apart. Tests within one process
        // reuse the name, which TearDown() has freed by then.
        dir_ = fs::temp_directory_path() / ("tavlo-programs-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Owner-only access, because this folder serves as the runtime folder.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
        env_ = {{"XDG_RUNTIME_DIR", dir_.string()},
                {"XDG_CONFIG_HOME", dir_.string()},
                {"TAVLO_RUNTIME_DIR", ""},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    }
    // Runs after the test body's locals are destroyed, so the ChildProcess objects are gone before
    // their folder is.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    // The base environment. GoogleTest makes a new fixture for each test, so a test may change it
    // freely.
    std::map<std::string, std::string> env_;
};

// The programs the package installs, each with its man page.
struct Installed {
    const char* binary;
    // Doubles as the program's name in its usage line and as the file name of its page, without
    // the ".1".
    const char* page;
};
const Installed installed[] = {{TAVLO_APP_BINARY, "tavlo"},
                               {TAVLO_CAMERA_BINARY, "tavlo-camera"},
                               {TAVLO_CAMERA_VIEW_BINARY, "tavlo-camera-view"},
                               {TAVLO_PHONE_BINARY, "tavlo-phone"}};

TEST_F(Programs, EachExplainsItselfWithHelpAndAManPage) {
    for (const Installed& c : installed) {
        SCOPED_TRACE(c.page);
        ChildProcess help(c.binary, {"--help"}, env_);
        EXPECT_EQ(help.wait(10), 0);
        std::string text = help.output();
        EXPECT_NE(text.find("usage: " + std::string(c.page)), std::string::npos) << text;
        EXPECT_NE(text.find("Examples:"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.page) + "(1)"), std::string::npos) << "names its man page";

        fs::path page = fs::path(TAVLO_MAN_DIR) / (std::string(c.page) + ".1");
        ASSERT_TRUE(fs::exists(page));
        // Without man on the machine only the checker is left out; the loop goes on to the next
        // program's help and page.
        if (std::system("command -v man >/dev/null 2>&1") != 0)
            continue;
        // man's own checker: every request and escape in the page is one it knows.
        ChildProcess man("/bin/sh", {"-c", "man --warnings -l -Tutf8 \"$0\" 2>&1 >/dev/null", page.string()});
        // The redirections in the command work left to right: errors go to the captured output
        // first, then the formatted page is dropped, so the output holds warnings alone. The page
        // path arrives as $0, the first argument after the script, and is quoted against spaces.
        EXPECT_EQ(man.wait(20), 0);
        EXPECT_EQ(man.output(), "") << "warnings in " << page;
    }
}

// Every option a program's help names is in its man page: a page written once and never updated is
// what a user meets after the help.
TEST_F(Programs, EachOptionOfTheHelpIsInTheManPage) {
    // The first group demands that no letter, digit or hyphen stands before the two hyphens, so
    // "a--b" is not taken for an option. The option itself is the second group.
    const std::regex option(R"((^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*))");
    for (const Installed& c : installed) {
        SCOPED_TRACE(c.page);
        ChildProcess help(c.binary, {"--help"}, env_);
        ASSERT_EQ(help.wait(10), 0);
        std::string text = help.output();
        std::ifstream file(fs::path(TAVLO_MAN_DIR) / (std::string(c.page) + ".1"));
        // The whole page is read as one string. A page that cannot be opened gives an empty one,
        // and each option then fails below.
        std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The page's "\-" is the hyphen the help prints.
        for (size_t at; (at = page.find("\\-")) != std::string::npos;)
            page.replace(at, 2, "-");
        // A set, so an option that the help mentions several times is checked and reported once.
        std::set<std::string> options;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
             ++it)
            options.insert((*it)[2]);
        // Without this, a help text that named no option would pass, as the loop below would have
        // nothing to check.
        EXPECT_FALSE(options.empty()) << text;
        for (const std::string& name : options) {
            // Whole words only: --port is not found inside --discovery-port.
            std::regex word("(^|[^A-Za-z0-9-])" + name + "([^A-Za-z0-9-]|$)");
            EXPECT_TRUE(std::regex_search(page, word)) << name << " is in the help, not in the man page";
        }
    }
}

TEST_F(Programs, AWindowWithoutADisplayPointsToHeadless) {
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
    env_["QT_QPA_PLATFORM"] = "";
    // No arguments, so the program goes for its window. It must give up by itself with status 1
    // and name the option that works without a display.
    ChildProcess tavlo(TAVLO_APP_BINARY, {}, env_);
    EXPECT_EQ(tavlo.wait(10), 1);
    EXPECT_NE(tavlo.output().find("tavlo --headless"), std::string::npos) << tavlo.output();
}

TEST_F(Programs, AHeadlessRunWithALinkEndsWithTheReasonWhenItCannotConnect) {
    // Not a link at all: refused before anything starts, as bad usage.
    ChildProcess malformed(TAVLO_APP_BINARY, {"--headless", "--link", "tvl://not-a-link"}, env_);
    // Status 2 stands for bad usage; the refused connection further down ends with 1.
    EXPECT_EQ(malformed.wait(10), 2);
    EXPECT_NE(malformed.output().find("Paste the complete link copied from your phone."), std::string::npos)
        << malformed.output();

    // A real phone that does not know the key of the link.
    ChildProcess phone(TAVLO_PHONE_BINARY,
                       {"--port", "0", "--discovery-port", "0", "--address", "127.0.0.1", "--quiet"}, env_);
    // With --port 0 the system picks a free port, so the test learns the real one from the link
    // the phone prints.
    auto line = phone.waitForLine("connection link: ", 10);
    ASSERT_TRUE(line) << phone.output();
    std::smatch link;
    // The match stops at the slash after address and port, leaving the phone's own key out. The
    // smatch points into *line, so line has to stay alive as long as link is used.
    ASSERT_TRUE(std::regex_search(*line, link, std::regex("tvl://[0-9.]+:[0-9]+/")));
    // The phone object is still in scope here, so there is a listener to turn the link down, and
    // the message is about the link and not about an unreachable phone.
    ChildProcess refused(TAVLO_APP_BINARY, {"--headless", "--link", link.str() + std::string(32, '0')}, env_);
    EXPECT_EQ(refused.wait(30), 1);
    std::string out = refused.output();
    EXPECT_NE(
        out.find("tavlo: That link was not accepted. Copy a new link from your phone, or scan the code."),
        std::string::npos)
        << out;
    // Looks for a line such as "12:34:56.789 connecting: yes".
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d connecting: yes)")))
        << "every line carries the time: " << out;
}

TEST_F(Programs, TheCheckExitsZeroOnlyWhenVideoApplicationsCanSeeTheCamera) {
    ChildProcess check(TAVLO_APP_BINARY, {"--check"}, env_);
    auto status = check.wait(20);
    ASSERT_TRUE(status);
    std::string out = check.output();
    bool visible = out.find("Video applications can choose \"Phone Webcam\".") != std::string::npos;
    // The machine decides which outcome is right, so the test ties the exit status to the printed
    // verdict. Only without the loopback module is the verdict itself known: not visible, with a
    // failure and its fix.
    EXPECT_EQ(*status, visible ? 0 : 1) << out;
    if (!fs::exists("/sys/module/v4l2loopback")) {
        EXPECT_FALSE(visible);
        EXPECT_NE(out.find("FAIL"), std::string::npos) << out;
        EXPECT_NE(out.find("Fix: "), std::string::npos) << "the broken link comes with its fix: " << out;
    }
}

// A camera service that cannot serve says why, with the system's reason, and exits with 1.
TEST_F(Programs, ACameraServiceThatCannotServeSaysWhyAndExitsOne) {
    struct Case {
        const char* name;
        // Puts the obstacle in place in the fresh runtime folder before the service under test
        // starts.
        std::function<void(const fs::path& runtime)> prepare;
        const char* reason; // after "<runtime>/"
    };
    // Declared outside the cases because the first service must go on holding its socket after
    // prepare returns. It is optional because constructing a ChildProcess starts the program.
    std::optional<ChildProcess> first;
    const Case cases[] = {
        {"taken",
         [&](const fs::path& runtime) {
             auto env = env_;
             env["XDG_RUNTIME_DIR"] = runtime.string();
             first.emplace(TAVLO_CAMERA_BINARY, std::vector<std::string>{"--no-pipewire", "--no-loopback"},
                           env);
             // Waits up to 5 seconds (100 times 50 ms) for the socket. Without it the second
             // service might get there first and serve.
             for (int i = 0; i < 100 && !fs::exists(runtime / "tavlo/camera"); ++i)
                 usleep(50'000);
         },
         "another camera service serves @/tavlo/camera: Address already in use"},
        {"not a socket",
         [](const fs::path& runtime) {
             // An ordinary file where the socket belongs; the next case puts one where the folder
             // belongs.
             fs::create_directories(runtime / "tavlo");
             std::ofstream(runtime / "tavlo/camera") << "x";
         },
         "@/tavlo/camera exists and is not a socket: File exists"},
        {"not a directory", [](const fs::path& runtime) { std::ofstream(runtime / "tavlo") << "x"; },
         "@/tavlo is not a directory of this user: Operation not permitted"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder (run0, run1, run2), so one obstacle cannot affect the next
        // case.
        fs::path runtime = dir_ / ("run" + std::to_string(n++));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        c.prepare(runtime);
        auto env = env_;
        env["XDG_RUNTIME_DIR"] = runtime.string();
        ChildProcess camera(TAVLO_CAMERA_BINARY, {"--no-pipewire", "--no-loopback"}, env);
        EXPECT_EQ(camera.wait(20), 1) << camera.output();
        std::string reason = c.reason;
        // The folder is known only at run time, so "@" stands for it: "@/tavlo is not a directory"
        // becomes "<dir_>/run2/tavlo is not a directory".
        reason.replace(reason.find('@'), 1, runtime.string());
        // The newline pins the end of the message, so nothing may follow the system's reason on
        // that line.
        EXPECT_NE(camera.output().find("tavlo-camera: cannot serve: " + reason + "\n"), std::string::npos)
            << camera.output();
    }
    ASSERT_TRUE(first);
    // Checked after the loop: the failed rival must have left the first service running, able to
    // stop in order with status 0.
    EXPECT_EQ(first->stop(), 0) << "the first service serves on: " << first->output();
}

TEST_F(Programs, TheCheckAsksTheRunningCameraServiceWhereApplicationsFindIt) {
    ChildProcess camera(TAVLO_CAMERA_BINARY, {}, env_);
    // dir_ is the service's XDG_RUNTIME_DIR, and its socket is made below that. The wait allows up
    // to 5 seconds.
    fs::path socket = dir_ / "tavlo/camera";
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
        usleep(50'000);
    ASSERT_TRUE(fs::exists(socket)) << camera.output();
    ChildProcess check(TAVLO_APP_BINARY, {"--check"}, env_);
    // Only asks that the check ends; its status is not compared, as it also depends on the
    // machine's loopback module.
    ASSERT_TRUE(check.wait(20));
    std::string out = check.output();
    // This test's own runtime folder has no PipeWire daemon: the service says it publishes no node.
    EXPECT_NE(out.find("  FAIL  PipeWire has no \"Phone Webcam\" camera."), std::string::npos) << out;
    // Shows that the check reached the service: it has to blame PipeWire and not a missing
    // service.
    EXPECT_EQ(out.find("tavlo-camera is not running"), std::string::npos) << out;
}

// Without any kernel module, a running PipeWire with the camera service's node is enough for browsers.
TEST(ProgramsWithPipeWire, TheCheckPassesOnThePipeWireCameraAlone) {
    if (auto reason = test::PipeWireSession::missing())
        GTEST_SKIP() << *reason;
    // With the module loaded the check could pass because of the loopback device, which would
    // prove nothing about PipeWire.
    if (fs::exists("/sys/module/v4l2loopback"))
        GTEST_SKIP() << "this machine has the loopback module loaded: the PipeWire camera is not alone";
    // Declared before the camera service, so it is destroyed after it and the service never
    // outlives its daemon.
    test::PipeWireSession session;
    ASSERT_TRUE(session.start()) << session.output();
    ChildProcess camera(TAVLO_CAMERA_BINARY, {}, session.environment());
    std::string out;
    // Status and output are kept outside the loop, so the expectations below judge the last check
    // that ran. The -1 stands for a check that gave no exit status.
    int status = -1;
    // The node appears a moment after the service starts.
    for (int i = 0; i < 50; ++i) {
        // Each round is a new run of the program, up to 50 with a pause of 100 ms between them.
        // The loop stops at the line that reports the node, not at status 0, so a wrong status
        // still shows below.
        ChildProcess check(TAVLO_APP_BINARY, {"--check"}, session.environment());
        status = check.wait(20).value_or(-1);
        out = check.output();
        if (out.find("  ok    PipeWire offers") != std::string::npos)
            break;
        usleep(100'000);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Browsers and other PipeWire applications can choose \"Phone Webcam\""),
              std::string::npos)
        << out;
}

} // namespace
} // namespace tavlo
