// A phone and a computer, real tavlo-phone and tavlo-receiver processes, on the two sides of a wire with
// the delay, jitter, loss, rate cap or gap of a real Wi-Fi link. Each condition streams a high-motion
// 720p30 picture for 20 s and is judged by what both ends report: frames per second, bit rate, health
// and reconnects. The figures of every condition are printed, so a reader sees the margins.
#include "LinkLab.h"
#include "TavloCore/Thread.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/pairing/ManualLink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <semaphore>
#include <sstream>
#include <thread>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::LinkLab;

constexpr double runSeconds = 20;
constexpr double warmUpSeconds = 2.5; // the computer's first health window closes after 2 s
constexpr double ceilingMbps = 4.0;   // the 720p preset's highest bitrate
// TCP needs a few round trips to open its window, and the computer shows a better level only after 4 s
// of it: on a distant link health is judged from here on.
constexpr double steadyAfter = 10;

double now() {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count()) /
           1e6;
}

// One figure line of either end, stamped with the time the test read it, seconds after streaming
// began.
struct Reading {
    double at;
    int level;
    std::string reason; // the computer's; the advice on the phone
    double mbps;
    double fps;
};

// What one condition's run showed.
struct LinkRun {
    std::vector<Reading> computer; // every 2 s
    std::vector<Reading> phone;    // every second
    int computerDrops = 0;         // "disconnected" events
    int phoneEnds = 0;             // sessions the phone saw end
    double startSeconds = 0;       // from the receiver's start to its first decoded frame
    std::string log;

    int reconnects() const { return std::max(computerDrops, phoneEnds); }

    // Readings of one end from `from` to `to` seconds, after the warm-up: the computer's first window
    // and the phone's readings before it.
    static std::vector<Reading> between(const std::vector<Reading>& all, double from, double to) {
        std::vector<Reading> out;
        for (const Reading& r : all)
            if (r.at >= std::max(from, warmUpSeconds) && r.at <= to)
                out.push_back(r);
        return out;
    }
    static double mean(const std::vector<Reading>& r, double Reading::*field) {
        if (r.empty())
            return 0;
        double sum = 0;
        for (const Reading& x : r)
            sum += x.*field;
        return sum / double(r.size());
    }
    static double median(const std::vector<Reading>& r, double Reading::*field) {
        std::vector<double> v;
        for (const Reading& x : r)
            v.push_back(x.*field);
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double fps(double from = 0, double to = runSeconds + 1) const {
        return mean(between(computer, from, to), &Reading::fps);
    }
    double minFps() const {
        auto r = between(computer, 0, runSeconds + 1);
        double low = r.empty() ? 0 : r.front().fps;
        for (const Reading& x : r)
            low = std::min(low, x.fps);
        return low;
    }
    double phoneMbps(double from = 0, double to = runSeconds + 1) const {
        return median(between(phone, from, to), &Reading::mbps);
    }
    // The phone's lowest and highest rate reading within the span.
    std::pair<double, double> phoneMbpsRange(double from, double to) const {
        auto r = between(phone, from, to);
        if (r.empty())
            return {0, 0};
        auto [low, high] = std::minmax_element(
            r.begin(), r.end(), [](const Reading& a, const Reading& b) { return a.mbps < b.mbps; });
        return {low->mbps, high->mbps};
    }
    // Whether every reading of both ends from `from` seconds on says healthy.
    bool healthy(double from = 0) const {
        for (const auto* end : {&computer, &phone})
            for (const Reading& r : between(*end, from, runSeconds + 1))
                if (r.level != 1)
                    return false;
        return true;
    }
    // The phone's figures against the computer's over the same time: the ratio of their mean frame
    // rates and of their mean bit rates.
    std::pair<double, double> agreement(double from) const {
        auto c = between(computer, from, runSeconds + 1), p = between(phone, from, runSeconds + 1);
        return {mean(p, &Reading::fps) / mean(c, &Reading::fps),
                mean(p, &Reading::mbps) / mean(c, &Reading::mbps)};
    }
    std::string levels() const {
        std::string out;
        for (const auto* end : {&computer, &phone}) {
            out += end == &computer ? "computer" : " phone";
            for (const Reading& r : between(*end, 0, runSeconds + 1)) {
                out += ' ';
                out += char('0' + r.level);
            }
        }
        return out;
    }
    std::string reasons() const {
        std::string out;
        for (const Reading& r : between(computer, 0, runSeconds + 1))
            if (out.find(r.reason) == std::string::npos)
                out += (out.empty() ? "" : ",") + r.reason;
        return out;
    }
};

// "event: health 1 (none) 4.21 Mbit/s 30.2 fps"
std::optional<Reading> computerReading(const std::string& line, double at) {
    Reading r{at, 0, "", 0, 0};
    char reason[32] = {};
    const char* p = std::strstr(line.c_str(), "event: health ");
    if (!p || std::sscanf(p, "event: health %d (%31[^)]) %lf Mbit/s %lf fps", &r.level, reason, &r.mbps,
                          &r.fps) != 4)
        return std::nullopt;
    r.reason = reason;
    return r;
}

// "level 1 (healthy) · Connection is healthy · 3.9 Mbit/s · 30.1 fps"
std::optional<Reading> phoneReading(const std::string& line, double at) {
    if (!line.starts_with("level "))
        return std::nullopt;
    Reading r{at, std::atoi(line.c_str() + 6), "", 0, 0};
    const std::string dot = " · ";
    size_t a = line.find(dot), b = line.find(dot, a + dot.size()), c = line.find(dot, b + dot.size());
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
        return std::nullopt;
    r.reason = line.substr(a + dot.size(), b - a - dot.size());
    r.mbps = std::atof(line.c_str() + b + dot.size());
    r.fps = std::atof(line.c_str() + c + dot.size());
    return r;
}

// A link condition: the wire, the phone side's filter rules, and changes of them during the run.
struct Change {
    double at; // seconds after streaming began
    std::string inbound, outbound;
};
struct Condition {
    const char* name;
    LinkLab::Wire wire;
    std::string inbound, outbound;
    std::vector<Change> changes;
    std::function<void(const LinkRun&)> check;
};

class LinkConditions : public ::testing::Test {
protected:
    // A short clip of busy pictures (moving test shapes under fresh noise in every frame), so that the
    // encoder needs its whole bitrate.
    void SetUp() override {
        if (auto why = LinkLab::unavailable())
            GTEST_SKIP() << *why;
        if (::access("/usr/bin/ffmpeg", X_OK) != 0)
            GTEST_SKIP() << "ffmpeg is missing: no busy clip for the phone";
        clip_ = fs::temp_directory_path() / ("tavlo-busy-" + std::to_string(getpid()) + ".mp4");
        LinkLab::run("/usr/bin/ffmpeg", {"-loglevel",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=1280x720:rate=30",
                                         "-vf",
                                         "noise=alls=20:allf=t+u",
                                         "-t",
                                         "3",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-crf",
                                         "30",
                                         "-g",
                                         "30",
                                         clip_.string()});
    }
    void TearDown() override {
        std::error_code ignored;
        if (!clip_.empty())
            fs::remove(clip_, ignored);
    }

    // The environment of one machine: its own runtime and configuration folders.
    static std::map<std::string, std::string> machine(const fs::path& root) {
        fs::create_directories(root / "run");
        fs::create_directories(root / "config");
        ::chmod((root / "run").c_str(), 0700);
        return {{"TAVLO_RUNTIME_DIR", (root / "run").string()},
                {"XDG_RUNTIME_DIR", (root / "run").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    }

    std::unique_ptr<ChildProcess> startPhone(LinkLab& lab) const {
        return lab.start(lab.phoneSide(), TAVLO_PHONE_BINARY,
                         {"--port", "0", "--quality", "hd720", "--address", lab.phoneAddress(), "--source",
                          clip_.string()},
                         machine(lab.folder() / "phone"));
    }
    static std::unique_ptr<ChildProcess> startReceiver(LinkLab& lab, const std::string& link) {
        return lab.start(lab.computerSide(), TAVLO_RECEIVER_BINARY,
                         {"--link", link, "--only", lab.phoneAddress()}, machine(lab.folder() / "computer"));
    }

    // Streams through `lab` for the run's length, applying the changes on time.
    LinkRun stream(LinkLab& lab, const std::vector<Change>& changes) {
        LinkRun run;
        auto phone = startPhone(lab);
        auto link = phone->waitForLine("connection link: ", 10);
        if (!link) {
            run.log = phone->output();
            return run;
        }
        const double began = now();
        auto receiver = startReceiver(lab, link->substr(link->find("tvl://")));
        if (!receiver->waitForLine("event: streaming", 20)) {
            run.log = receiver->output() + phone->output();
            run.startSeconds = -1;
            return run;
        }
        const double streaming = now();
        run.startSeconds = streaming - began;
        size_t next = 0;
        size_t computerSeen = 0, phoneSeen = 0;
        auto collect = [&] {
            const double at = now() - streaming;
            auto lines = [](ChildProcess& p) {
                std::vector<std::string> out;
                std::istringstream in(p.output());
                for (std::string line; std::getline(in, line);)
                    out.push_back(line);
                return out;
            };
            auto c = lines(*receiver);
            for (; computerSeen < c.size(); ++computerSeen) {
                if (auto r = computerReading(c[computerSeen], at))
                    run.computer.push_back(*r);
                if (c[computerSeen].find("event: disconnected") != std::string::npos)
                    ++run.computerDrops;
            }
            auto p = lines(*phone);
            for (; phoneSeen < p.size(); ++phoneSeen) {
                if (auto r = phoneReading(p[phoneSeen], at))
                    run.phone.push_back(*r);
                if (p[phoneSeen].starts_with("connection ended"))
                    ++run.phoneEnds;
            }
        };
        while (now() - streaming < runSeconds) {
            while (next < changes.size() && now() - streaming >= changes[next].at) {
                lab.filter(changes[next].inbound, changes[next].outbound);
                ++next;
            }
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        collect();
        run.log = "computer:\n" + receiver->output() + "\nphone:\n" + phone->output();
        return run;
    }

    fs::path clip_;
};

std::string figures(const char* name, const LinkRun& run) {
    char line[512];
    auto [fps, mbps] = run.agreement(steadyAfter);
    std::snprintf(
        line, sizeof line,
        "%-34s fps %.1f (lowest window %.1f) · phone %.2f Mbit/s · reconnects %d · started in %.2f s "
        "· phone/computer fps %.2f, Mbit/s %.2f · reasons %s · levels %s",
        name, run.fps(), run.minFps(), run.phoneMbps(), run.reconnects(), run.startSeconds, fps, mbps,
        run.reasons().c_str(), run.levels().c_str());
    return line;
}

// Random loss in both directions, as nftables rules; a cap on what the phone sends; every packet.
std::string loss(int percent) {
    return "numgen random mod 100 < " + std::to_string(percent) + " drop";
}
const std::string everything = "drop";
std::string cap(int kbytesPerSecond) {
    return "limit rate over " + std::to_string(kbytesPerSecond) + " kbytes/second burst 16 kbytes drop";
}

TEST_F(LinkConditions, TheStreamHoldsOnEveryLink) {
    auto healthyAtTheCeiling = [](double minFps) {
        return [minFps](const LinkRun& run) {
            EXPECT_GE(run.fps(), minFps);
            EXPECT_GE(run.phoneMbps(), 0.9 * ceilingMbps);
            EXPECT_TRUE(run.healthy());
            EXPECT_EQ(run.reconnects(), 0);
        };
    };
    auto holds = [](double minFps) {
        return [minFps](const LinkRun& run) {
            EXPECT_GE(run.fps(), minFps);
            EXPECT_EQ(run.reconnects(), 0);
        };
    };
    // A distant but steady link is healthy once TCP has found its pace, and both ends say the same.
    auto steady = [](double minFps) {
        return [minFps](const LinkRun& run) {
            EXPECT_GE(run.fps(), minFps);
            EXPECT_EQ(run.reconnects(), 0);
            EXPECT_TRUE(run.healthy(steadyAfter)) << run.levels();
            auto [fps, mbps] = run.agreement(steadyAfter);
            EXPECT_NEAR(fps, 1, 0.05);
            EXPECT_NEAR(mbps, 1, 0.1);
        };
    };
    const Condition conditions[] = {
        {"0 ms", {0, 0}, "", "", {}, healthyAtTheCeiling(29)},
        {"15 ms one-way", {15, 0}, "", "", {}, healthyAtTheCeiling(29)},
        {"50 ms one-way", {50, 0}, "", "", {}, steady(28)},
        {"100 ms one-way", {100, 0}, "", "", {}, steady(25)},
        {"30 ± 30 ms jitter", {30, 30}, "", "", {}, holds(25)},
        {"2 % loss", {0, 0}, loss(2), loss(2), {}, holds(25)},
        {"2 Mbit/s cap for 10 s",
         {0, 0},
         "",
         cap(250),
         {{10, "", ""}},
         [](const LinkRun& run) {
             // Under the cap the frames keep flowing, so the bitrate went below it; after, it climbs.
             std::printf("2 Mbit/s cap: from 5 to 10 s %.1f fps at %.2f Mbit/s; 17 to 20 s %.2f Mbit/s\n",
                         run.fps(5, 10), run.phoneMbps(5, 10), run.phoneMbps(17, 20));
             EXPECT_GE(run.fps(), 25);
             EXPECT_GE(run.fps(5, 10), 25) << "under the cap, after 5 s";
             // The controller's steps swing around the cap, so its lowest reading under the cap and its
             // highest after the cap tell its direction; a median of a few readings does not.
             const auto [capped, cappedHigh] = run.phoneMbpsRange(5, 10);
             const auto [afterLow, after] = run.phoneMbpsRange(13, 20);
             (void)cappedHigh;
             (void)afterLow;
             // Readings are printed to 0.1 Mbit/s: 2.0 is a controller that settled at the cap.
             EXPECT_LE(capped, 2.0) << "went down to the cap";
             EXPECT_GT(after, capped) << "climbing back";
             EXPECT_EQ(run.reconnects(), 0);
         }},
        {"0.5 s gap", {0, 0}, "", "", {{8, everything, everything}, {8.5, "", ""}}, holds(0)},
    };
    const size_t count = std::size(conditions);
    // Each condition keeps about a core busy: run as many at once as this process has cores to spare.
    const size_t together = std::clamp<size_t>(size_t(usableCores()) / 3, 1, count);
    std::counting_semaphore<64> slots{ptrdiff_t(together)};
    std::vector<LinkRun> runs(count);
    std::vector<std::string> errors(count);
    std::vector<std::thread> threads;
    const char* only = std::getenv("TAVLO_LINK_ONLY");
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            if (only && !std::strstr(conditions[i].name, only))
                return;
            slots.acquire();
            try {
                LinkLab lab(int(i) + 1, conditions[i].wire);
                lab.filter(conditions[i].inbound, conditions[i].outbound);
                runs[i] = stream(lab, conditions[i].changes);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
            slots.release();
        });
    for (std::thread& t : threads)
        t.join();

    std::printf("%zu conditions, %zu at a time, %.0f s each\n", count, together, runSeconds);
    for (size_t i = 0; i < count; ++i)
        std::printf("%s\n", figures(conditions[i].name, runs[i]).c_str());
    for (size_t i = 0; i < count; ++i) {
        if (only && !std::strstr(conditions[i].name, only))
            continue;
        SCOPED_TRACE(conditions[i].name);
        ASSERT_TRUE(errors[i].empty()) << errors[i];
        ASSERT_GT(runs[i].startSeconds, 0) << runs[i].log;
        ASSERT_GE(runs[i].computer.size(), 5u) << runs[i].log;
        conditions[i].check(runs[i]);
        if (HasFailure() || only)
            std::printf("%s\n", runs[i].log.c_str());
    }
}

// Eight connections that never speak, from the computer's own address and renewed every second, do not
// keep the computer out: it streams within a second of connecting, and nobody hears of them.
TEST_F(LinkConditions, IdleConnectionsDoNotKeepTheComputerOut) {
    LinkLab lab(200, {0, 0});
    auto phone = startPhone(lab);
    auto line = phone->waitForLine("connection link: ", 10);
    ASSERT_TRUE(line) << phone->output();
    const std::string link = line->substr(line->find("tvl://"));
    auto parsed = ManualLink::parse(link);
    ASSERT_TRUE(parsed);

    std::atomic<bool> stop{false};
    std::atomic<int> renewals{0};
    std::thread idle([&] {
        LinkLab::inside(lab.computerSide(), [&] {
            std::vector<std::unique_ptr<TCPConnection>> held;
            while (!stop) {
                held.clear();
                for (int i = 0; i < 8; ++i) {
                    try {
                        held.push_back(TCPConnection::connect(parsed->ip, parsed->port, 1));
                    } catch (const std::exception&) {
                    }
                }
                ++renewals;
                for (int i = 0; i < 100 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    });
    while (renewals < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto receiver = startReceiver(lab, link);
    const bool connecting = receiver->waitForLine("event: connecting", 10).has_value();
    const double asked = now();
    const bool streaming = receiver->waitForLine("event: streaming", 10).has_value();
    const double took = now() - asked;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    stop = true;
    idle.join();

    std::printf("idle connections renewed %d times: the computer streamed %.2f s after connecting\n",
                renewals.load(), took);
    ASSERT_TRUE(connecting && streaming) << receiver->output() << phone->output();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(receiver->countLines("event: disconnected"), 0u) << receiver->output();
    EXPECT_EQ(phone->countLines("(pairingFailed)"), 0u) << phone->output();
    EXPECT_EQ(phone->countLines("connection ended"), 0u) << phone->output();
}

} // namespace
} // namespace tavlo
