// Ending the receiving programs at random moments: while they connect, shake hands, stream, look for
// phones or just started. Each must end cleanly on SIGTERM, in time, and (in the sanitizer builds)
// without a single report: every thread of the engine is joined before the program's libraries end.
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/ManualLink.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

constexpr int runsPerProgram = 100;
constexpr int parallel = 8;
constexpr int phones = 4;
constexpr double longestLife = 1.5; // seconds before SIGTERM, drawn evenly from [0, this)
constexpr double grace = 15;        // a program still running this long after SIGTERM hangs

bool reportsAFault(const std::string& output) {
    for (const char* sign : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                             "ThreadSanitizer", "runtime error:", "terminate called"})
        if (output.find(sign) != std::string::npos)
            return true;
    return false;
}

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tavlo-shutdown-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "config");
        ::chmod((root_ / "run").c_str(), 0700);
        env_ = {{"TAVLO_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"HOME", root_.string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        auto freePort = [] {
            UDPSocket probe(0, false, false);
            return probe.port();
        };
        discoveryPort_ = freePort();

        camera_ = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{}, env_);
        for (int i = 0; i < phones; ++i) {
            auto env = env_;
            env["XDG_CONFIG_HOME"] = (root_ / ("phone" + std::to_string(i))).string();
            phones_.push_back(std::make_unique<ChildProcess>(
                TAVLO_PHONE_BINARY,
                // Only the first phone answers on the receivers' discovery port.
                std::vector<std::string>{"--port", "0", "--discovery-port",
                                         std::to_string(i == 0 ? discoveryPort_ : freePort()), "--address",
                                         "127.0.0.1", "--quality", "hd720", "--quiet"},
                env));
            auto line = phones_.back()->waitForLine("connection link: ", 20);
            ASSERT_TRUE(line) << phones_.back()->output();
            links_.push_back(line->substr(line->find("tvl://")));
        }
    }

    void TearDown() override {
        phones_.clear();
        camera_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts `runs` programs made by `arguments`, `parallel` at a time, and ends each with SIGTERM after a
    // random life. Returns the failures, with the output of the first few.
    std::vector<std::string> endAtRandomMoments(const char* program,
                                                std::function<std::vector<std::string>(int)> arguments,
                                                int runs) {
        std::atomic<int> next{0};
        std::mutex lock;
        std::vector<std::string> failures; // guarded by lock
        std::vector<std::thread> workers;
        const unsigned seed = std::random_device{}();
        for (int w = 0; w < parallel; ++w)
            workers.emplace_back([&, w] {
                std::mt19937 random(seed + unsigned(w));
                std::uniform_real_distribution<double> life(0, longestLife);
                for (int run = next++; run < runs; run = next++) {
                    double seconds = life(random);
                    ChildProcess child(program, arguments(run), env_);
                    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                    int status = child.stop(grace);
                    std::string output = child.output();
                    // A signal that comes before the program has set up its handler ends it by the
                    // default action: clean too. Any other signal is a crash, SIGKILL a hang.
                    bool clean = status == 0 || child.endingSignal() == SIGTERM;
                    if (!clean || reportsAFault(output)) {
                        std::lock_guard guard(lock);
                        failures.push_back("run " + std::to_string(run) + " (seed " + std::to_string(seed) +
                                           ", ended after " + std::to_string(seconds) + " s): status " +
                                           std::to_string(status) +
                                           (failures.size() < 3 ? "\n" + output : ""));
                    }
                }
            });
        for (auto& worker : workers)
            worker.join();
        return failures;
    }

    std::string firstPhoneToken() const {
        auto link = ManualLink::parse(links_[0]);
        return link ? Hex::encode(link->token) : "";
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    uint16_t discoveryPort_ = 0;
    std::unique_ptr<ChildProcess> camera_;
    std::vector<std::unique_ptr<ChildProcess>> phones_;
    std::vector<std::string> links_;
};

TEST_F(Shutdown, ReceiverEndsCleanlyAtAnyMoment) {
    // Connected to one phone while a finder looks for the first one (and, found, moves the connection
    // there): the stream client, the discovery queue and its timer are all busy when the signal comes.
    auto failures = endAtRandomMoments(
        TAVLO_RECEIVER_BINARY,
        [&](int run) {
            return std::vector<std::string>{
                "--link",           links_[size_t(run) % links_.size()], "--watch", firstPhoneToken(),
                "--discovery-port", std::to_string(discoveryPort_),      "--only",  "127.0.0.1"};
        },
        runsPerProgram);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runsPerProgram << " runs failed:\n"
                                  << failures.front();
}

TEST_F(Shutdown, ApplicationEndsCleanlyAtAnyMoment) {
    auto failures = endAtRandomMoments(
        TAVLO_APP_BINARY,
        [&](int run) {
            return std::vector<std::string>{"--headless", "--link", links_[size_t(run) % links_.size()]};
        },
        runsPerProgram);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runsPerProgram << " runs failed:\n"
                                  << failures.front();
}

} // namespace
} // namespace tavlo
