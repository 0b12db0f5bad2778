#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavlo {
namespace {

using bench::BenchOptions;
using bench::ChildReaper;
using bench::Goals;
namespace fs = std::filesystem;

// What one parse left behind. The defaults matter: a refused argument leaves them in place, which
// is why the refused cases below, other than "5 6", expect 10 seconds.
struct Parsed {
    BenchOptions::Outcome outcome;
    std::string message;
    double seconds = 10, frames = 150;
    std::string cpus;
    bool quick = false;
    std::vector<std::string> presets;
};

// Declares a small set of options bound to the fields of a fresh Parsed, then hands over a command
// line shaped as main would get it.
Parsed parse(std::vector<const char*> args) {
    Parsed p;
    BenchOptions options("bench_example", "An example bench.");
    options.leadingNumber("SECONDS", p.seconds, 1, 600, "seconds per preset");
    options.number("frames", p.frames, 30, 10000, "frames per layout");
    // The check turns down an empty text, so --cpus "" is refused while 0-3 passes.
    options.text("cpus", p.cpus, "processors", [](const std::string& text) { return !text.empty(); });
    options.flag("quick", p.quick, "fewer presets");
    options.words("PRESET", p.presets, {"720p", "1080p"}, "presets to run");
    args.insert(args.begin(), "bench_example");
    args.push_back(nullptr);
    // The closing null is left out of the count: for {"2.5"} the vector holds three entries and
    // argc is 2.
    p.outcome = options.parse(int(args.size()) - 1, const_cast<char**>(args.data()), p.message);
    return p;
}

TEST(BenchOptions, ReadsWhatItCanAndRefusesTheRestWithTheUsage) {
    using O = BenchOptions::Outcome;
    struct Case {
        std::vector<const char*> args;
        O outcome;
        // Compared on refused lines too: a value read before the refusal stays, so "5 6" leaves 5,
        // while 601 is not stored and leaves 10.
        double seconds;
    };
    const Case cases[] = {
        {{}, O::run, 10},
        {{"2.5"}, O::run, 2.5},
        {{"600", "--frames", "30", "--cpus", "0-3", "--quick", "1080p", "720p"}, O::run, 600},
        {{"--help"}, O::help, 10},
        {{"-h"}, O::help, 10},
        {{"0"}, O::refused, 10},   // below the range: would measure nothing
        {{"601"}, O::refused, 10}, // above it
        {{"ten"}, O::refused, 10},
        {{"5s"}, O::refused, 10},
        {{" 5"}, O::refused, 10},
        {{"nan"}, O::refused, 10},
        {{"inf"}, O::refused, 10},
        {{""}, O::refused, 10},
        {{"5", "6"}, O::refused, 5}, // one leading number only
        {{"--frames"}, O::refused, 10},
        {{"--frames", "29"}, O::refused, 10},
        {{"--cpus", ""}, O::refused, 10},
        {{"--seconds", "5"}, O::refused, 10},
        {{"--quick=yes"}, O::refused, 10},
        {{"4K"}, O::refused, 10},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const char* a : c.args)
            joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, c.outcome);
        EXPECT_DOUBLE_EQ(p.seconds, c.seconds);
        if (c.outcome == O::refused) {
            // The reason first, then the usage line a user can correct the command from.
            EXPECT_EQ(p.message.rfind("bench_example: ", 0), 0u);
            const std::string usage = "usage: bench_example [--help] [SECONDS] [--frames N] [--cpus TEXT] "
                                      "[--quick] [PRESET...]\n";
            // Without this stop, a message shorter than the usage would make the subtraction wrap
            // around and substr throw.
            ASSERT_GE(p.message.size(), usage.size());
            EXPECT_EQ(p.message.substr(p.message.size() - usage.size()), usage);
        }
    }
    // The table compares only the outcome and the seconds, so the full command is parsed once more
    // for the other fields. Presets keep the order typed, not the order they were declared in.
    Parsed all = parse({"600", "--frames", "30", "--cpus", "0-3", "--quick", "1080p", "720p"});
    EXPECT_EQ(all.frames, 30);
    EXPECT_EQ(all.cpus, "0-3");
    EXPECT_TRUE(all.quick);
    EXPECT_EQ(all.presets, (std::vector<std::string>{"1080p", "720p"}));
}

TEST(Goals, AnEmptyOrTooSmallSampleIsNeverMet) {
    using O = Goals::Outcome;
    using D = Goals::Direction;
    struct Case {
        double value;
        D direction;
        double limit;
        size_t samples, minimum;
        O outcome;
    };
    // The limit itself meets the goal in both directions: 37.3 at most 37.3, and 1.0 at least 1.0.
    // The sample count outweighs the value: 3.9 is far under 37.3, yet 74 samples of a needed 75
    // give noSample. NaN counts as no sample as well, however many samples are claimed for it.
    const Case cases[] = {
        {0, D::atMost, 37.3, 0, 1, O::noSample}, // nothing measured reads as 0, far under the goal
        {0, D::atMost, 37.3, 0, 0, O::noSample}, // a bench that asks for no sample still needs one
        {3.9, D::atMost, 37.3, 74, 75, O::noSample},
        {3.9, D::atMost, 37.3, 75, 75, O::met},
        {37.3, D::atMost, 37.3, 300, 75, O::met},
        {37.4, D::atMost, 37.3, 300, 75, O::missed},
        {std::nan(""), D::atMost, 37.3, 300, 75, O::noSample},
        {0.9, D::atLeast, 1.0, 10, 1, O::missed},
        {1.0, D::atLeast, 1.0, 10, 1, O::met},
        {0, D::atLeast, 0, 0, 1, O::noSample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " against " << c.limit << " on " << c.samples);
        EXPECT_EQ(Goals::judge(c.value, c.direction, c.limit, c.samples, c.minimum), c.outcome);
    }
}

TEST(Goals, TheRunFailsWhenAGoalIsMissedOrHadNoSampleOrNothingWasJudged) {
    using D = Goals::Direction;
    // A run without a single recorded goal must not end with 0, or a bench that skipped all its
    // measuring would look like a success.
    Goals none;
    EXPECT_EQ(none.exitStatus(), Goals::noSampleStatus);

    Goals met;
    met.record(1, D::atMost, 2, 10, 5);
    EXPECT_EQ(met.exitStatus(), 0);

    Goals missed;
    missed.record(1, D::atMost, 2, 10, 5);
    missed.record(3, D::atMost, 2, 10, 5);
    EXPECT_EQ(missed.exitStatus(), Goals::missedStatus);

    // A missing sample outranks a miss, even when the miss is recorded after it: met, no sample,
    // then missed still ends with noSampleStatus.
    Goals empty;
    empty.record(1, D::atMost, 2, 10, 5);
    empty.record(0, D::atMost, 2, 0, 5);
    empty.record(3, D::atMost, 2, 10, 5);
    EXPECT_EQ(empty.exitStatus(), Goals::noSampleStatus);

    Goals unmeasured;
    unmeasured.record(1, D::atMost, 2, 10, 5);
    unmeasured.recordNoSample();
    EXPECT_EQ(unmeasured.exitStatus(), Goals::noSampleStatus);
}

TEST(ChildReaper, TakesOnlyNamesMadeAfterTheBenchsOwnProcess) {
    struct Case {
        const char* name;
        bool ours;
    };
    // The pid must stand as a whole part between dashes, behind the tavlo- prefix: 14242 and 42421
    // contain 4242 but are other pids. A looser match would take names that belong to another
    // process.
    const Case cases[] = {
        {"tavlo-link-4242-1-p", true},
        {"tavlo-link-4242-1-c", true},
        {"tavlo-probe-4242", true},
        {"tavlo-latency-4242", true},
        {"tavlo-link-14242-1-p", false},
        {"tavlo-link-42421-1-p", false},
        {"tavlo-link-1-4242x", false},
        {"other-link-4242-1-p", false},
        {"tavlo-4242", true},
        {"4242", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChildReaper::namedAfter(c.name, 4242), c.ours);
    }
}

// Waits for `gone` to hold, up to `seconds`: the watcher works after the bench has gone.
template <class Gone>
bool eventually(Gone gone, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tried before the deadline is looked at, so it is tested at least once, and
    // once more after the last sleep.
    while (!gone()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A stand-in bench in a process of its own: the reaper, a child that has a grandchild of its own, a
// temporary folder and (as root) a network namespace, all named after it. It writes the grandchild's
// pid and then waits to be ended.
pid_t standInBench(int report) {
    // Only the parent returns from here. The child must not, or a second copy of the test program
    // would go on running tests; it stays in this function until _exit or a signal ends it.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    ChildReaper::start();
    const std::string self = std::to_string(getpid());
    fs::create_directories(fs::temp_directory_path() / ("tavlo-reaper-test-" + self));
    if (geteuid() == 0)
        test::ChildProcess("/usr/sbin/ip", {"netns", "add", "tavlo-reaper-test-" + self}).wait(10);
    auto* child = new test::ChildProcess("/bin/sh", {"-c", "sleep 60 & echo grandchild $!; wait"});
    auto line = child->waitForLine("grandchild ", 10);
    // The prefix has 11 characters, so "grandchild 5120" gives "5120". If no line came in time, 0
    // is sent and the test stops at its check for a positive pid.
    const std::string text = (line ? line->substr(11) : "0") + "\n";
    if (write(report, text.data(), text.size()) < 0)
        _exit(1);
    // pause returns once a signal handler has run, hence the loop.
    for (;;)
        pause();
}

TEST(ChildReaper, EndsChildrenGrandchildrenNamespacesAndFoldersWhenTheBenchIsStoppedOrKilled) {
    for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t bench = standInBench(pipe[1]);
        ::close(pipe[1]);
        std::string text;
        char c;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            text += c;
        ::close(pipe[0]);
        const pid_t grandchild = std::atoi(text.c_str());
        ASSERT_GT(grandchild, 0);
        ASSERT_TRUE(ChildReaper::running(grandchild));
        const std::string name = "tavlo-reaper-test-" + std::to_string(bench);
        const fs::path folder = fs::temp_directory_path() / name, ns = fs::path("/run/netns") / name;
        // What must vanish later is first shown to exist, or the checks at the end would hold
        // without any cleaning.
        ASSERT_TRUE(fs::exists(folder));
        if (geteuid() == 0) {
            ASSERT_TRUE(fs::exists(ns));
        }

        ::kill(bench, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(bench, &status, 0), bench);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(eventually([&] { return !ChildReaper::running(grandchild); }));
        EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
        // Without root no namespace was made, and this holds at once.
        EXPECT_TRUE(eventually([&] { return !fs::exists(ns); }));
    }
}

#ifdef TAVLO_BENCH_PROGRAMS
TEST(Benches, ExplainThemselvesAndRefuseArgumentsTheyCannotRead) {
    std::vector<std::string> programs;
    std::stringstream list(TAVLO_BENCH_PROGRAMS);
    for (std::string program; std::getline(list, program, ',');)
        programs.push_back(program);
    // An empty list would let the test pass without running a single program.
    ASSERT_FALSE(programs.empty());
    for (const std::string& program : programs) {
        const std::string name = fs::path(program).filename();
        SCOPED_TRACE(name);
        test::ChildProcess help(program, {"--help"});
        EXPECT_EQ(help.wait(10), 0);
        // The program may have ended before its last lines were read from the pipe.
        EXPECT_TRUE(help.waitForLine("usage: " + name, 10)) << help.output();

        // A number, a bare word and an unknown option, each given to a process of its own.
        for (std::vector<std::string> args :
             {std::vector<std::string>{"0"}, {"not-a-setting"}, {"--bogus"}}) {
            SCOPED_TRACE(args.front());
            test::ChildProcess refused(program, args);
            // The exact status tells a refusal from a crash or from a bench that ran anyway.
            EXPECT_EQ(refused.wait(10), BenchOptions::usageStatus);
            EXPECT_TRUE(refused.waitForLine("usage: " + name, 10)) << refused.output();
        }
    }
}
#endif

} // namespace
} // namespace tavlo
