// Glass-to-glass latency over the link conditions of a Wi-Fi network: a tavlo-phone on its noisy test
// pattern (fresh noise in every picture, as a busy scene: the near-static pattern would send a fraction
// of the bits and leave the rate cap nothing to bind; each picture carries its capture time in its
// pixels) in one network namespace, this program's stream client and decoder in another, and between
// them a wire with delay, jitter, loss, a rate cap or a gap (vde_switch, wirefilter, nftables). The
// latency of a picture is the wall-clock time from its capture to its decoded, rendered 1920 × 1080
// picture here; the hop into the camera service is bench_latency's. Each condition prints its median and
// 95th percentile beside the link's round trip and the goal: the stage floor (the median without delay)
// + the one-way delay + one frame period. A condition whose pictures number fewer than a quarter of
// those sent is not judged, and fails the run.
//
//   bench_link_latency [seconds per condition, default 10]     (as root)
#include "LinkLab.h"
#include "TavloCore/Clock.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/pairing/ManualLink.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/receiver/StreamClientDelegate.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/TimeStrip.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace tavlo;
using bench::Goals;
using test::ChildProcess;
using test::LinkLab;

namespace {

constexpr double fps = 30;
constexpr double framePeriodMs = 1000.0 / fps;

struct Condition {
    const char* name;
    LinkLab::Wire wire;
    std::string inbound, outbound; // the phone side's filter rules for the whole run
    bool gap;                      // half a second of nothing, in the middle of the run
};

// `text` padded with spaces to `width` characters (not bytes: "±" is two).
std::string padded(const std::string& text, size_t width) {
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return text + std::string(width > characters ? width - characters : 0, ' ');
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Decodes what the stream client hands over and reads the capture time out of every picture.
class Measuring : public StreamClientDelegate {
public:
    Measuring()
        : decoder_([this](std::shared_ptr<PixelBuffer> picture, double) {
              const double now = wallClockNow();
              auto captured = TimeStrip::readLuma(picture->plane(0), picture->planeStride(0), 0, 0,
                                                  picture->width(), now);
              if (!captured || std::fabs(now - *captured) > 60 || !measuring)
                  return;
              std::lock_guard guard(lock_);
              latencies_.push_back((now - *captured) * 1e3);
          }) {}

    void clientConfigure(int, int, int fps, ByteView sets) override { decoder_.configure(fps, sets); }
    DecodeResult clientDecode(ByteView frame, int64_t pts, bool key, int rotation) override {
        if (measuring)
            bytes += frame.size();
        return decoder_.decode(frame, pts, key, rotation);
    }
    void clientEvent(const StreamClient::Event& event) override {
        if (event.kind == StreamClient::Event::Kind::disconnected)
            ++drops;
        if (event.kind == StreamClient::Event::Kind::streaming)
            streaming = true;
    }

    std::vector<double> latencies() {
        std::lock_guard guard(lock_);
        return latencies_;
    }

    std::atomic<bool> measuring{false};
    std::atomic<bool> streaming{false};
    std::atomic<int> drops{0};
    std::atomic<size_t> bytes{0}; // frame payloads received while measuring

private:
    Decoder decoder_; // the client's worker thread alone
    std::mutex lock_;
    std::vector<double> latencies_; // guarded by lock_
};

struct Figures {
    double median = 0, p95 = 0, mbps = 0;
    size_t pictures = 0;
    int drops = 0;
    bool ok = false;
};

Figures measure(const Condition& c, int index, double seconds) {
    Figures f;
    LinkLab lab(index, c.wire);
    lab.filter(c.inbound, c.outbound);
    const auto root = lab.folder() / "phone";
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "config");
    ::chmod((root / "run").c_str(), 0700);
    auto phone = lab.start(lab.phoneSide(), TAVLO_PHONE_BINARY,
                           {"--source", "noise", "--port", "0", "--quality", "hd720", "--address",
                            lab.phoneAddress(), "--quiet"},
                           {{"XDG_RUNTIME_DIR", (root / "run").string()},
                            {"XDG_CONFIG_HOME", (root / "config").string()},
                            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    auto line = phone->waitForLine("connection link: ", 10);
    auto link = line ? ManualLink::parse(line->substr(line->find("tvl://"))) : std::nullopt;
    if (!link)
        return f;

    auto delegate = std::make_shared<Measuring>();
    std::shared_ptr<StreamClient> client;
    // The client's worker thread is made on a thread inside the computer's namespace, so its sockets
    // are that namespace's.
    LinkLab::inside(lab.computerSide(), [&] {
        client = std::make_shared<StreamClient>(link->ip, link->port, link->token, delegate);
        client->start();
    });
    const double begin = monotonicNow();
    while (!delegate->streaming && monotonicNow() - begin < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (delegate->streaming) {
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the link and the bitrate settle
        delegate->measuring = true;
        const double start = monotonicNow();
        bool gapped = !c.gap;
        while (monotonicNow() - start < seconds) {
            if (!gapped && monotonicNow() - start >= seconds / 2) {
                lab.filter("drop", "drop");
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                lab.filter(c.inbound, c.outbound);
                gapped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        delegate->measuring = false;
        f.ok = true;
    }
    client->stop();
    client->join();
    auto latencies = delegate->latencies();
    f.median = percentile(latencies, 0.5);
    f.p95 = percentile(latencies, 0.95);
    f.pictures = latencies.size();
    f.drops = delegate->drops;
    f.mbps = double(delegate->bytes) * 8 / seconds / 1e6;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    bench::BenchOptions options(
        "bench_link_latency", "Glass-to-glass latency of a 720p30 stream over emulated Wi-Fi link conditions "
                              "(needs root).");
    options.leadingNumber("SECONDS", seconds, 2, 600, "seconds measured per condition");
    options.parseOrExit(argc, argv);
    bench::ChildReaper::start();
    if (auto why = LinkLab::unavailable()) {
        std::printf("bench_link_latency: nothing measured: %s\n", why->c_str());
        return Goals::noSampleStatus;
    }
    keepFrameBuffersWarm();
    LibAV::quietLogging();
    const std::string loss = "numgen random mod 100 < 2 drop";
    const Condition conditions[] = {
        {"0 ms", {0, 0}, "", "", false},
        {"15 ms one-way", {15, 0}, "", "", false},
        {"50 ms one-way", {50, 0}, "", "", false},
        {"100 ms one-way", {100, 0}, "", "", false},
        {"30 ± 30 ms jitter", {30, 30}, "", "", false},
        {"2 % loss", {0, 0}, loss, loss, false},
        {"2 Mbit/s cap", {0, 0}, "", "limit rate over 250 kbytes/second burst 16 kbytes drop", false},
        {"0.5 s gap", {0, 0}, "", "", true},
    };
    std::printf(
        "720p30 noisy test pattern, %.0f s per condition; latency from capture to the decoded picture\n",
        seconds);
    std::printf("%s %10s %11s %9s %9s %7s %9s %9s %9s\n", padded("condition", 20).c_str(), "round trip",
                "median ms", "p95 ms", "goal ms", "ratio", "Mbit/s", "pictures", "verdict");
    Goals goals;
    const size_t fewest = size_t(seconds * fps / 4);
    std::optional<double> floor; // from the condition without delay, loss or cap, when it had its sample
    int index = 1;
    for (const Condition& c : conditions) {
        Figures f = measure(c, index++, seconds);
        if (!f.ok) {
            goals.recordNoSample();
            std::printf("%s the stream did not start %9s\n", padded(c.name, 20).c_str(),
                        Goals::word(Goals::Outcome::noSample));
            continue;
        }
        const bool plain =
            c.wire.delayMs == 0 && c.wire.jitterMs == 0 && c.inbound.empty() && c.outbound.empty() && !c.gap;
        if (plain && Goals::judge(f.median, Goals::Direction::atMost, 0, f.pictures, fewest) !=
                         Goals::Outcome::noSample)
            floor = f.median;
        // Without a floor there is no goal to judge against: the row has no usable sample.
        const double goal = floor.value_or(0) + c.wire.delayMs + framePeriodMs;
        const Goals::Outcome outcome =
            goals.record(f.median, Goals::Direction::atMost, goal, floor ? f.pictures : 0, fewest);
        char trip[32];
        std::snprintf(trip, sizeof trip, "%d ms", 2 * c.wire.delayMs);
        if (c.wire.jitterMs)
            std::snprintf(trip, sizeof trip, "%d±%d ms", 2 * c.wire.delayMs, 2 * c.wire.jitterMs);
        std::printf("%s %10s %11.1f %9.1f %9.1f %7.2f %9.2f %9zu %9s%s\n", padded(c.name, 20).c_str(), trip,
                    f.median, f.p95, goal, Goals::ratio(f.median, goal), f.mbps, f.pictures,
                    Goals::word(outcome),
                    f.drops ? (" (" + std::to_string(f.drops) + " reconnects)").c_str() : "");
        std::fflush(stdout);
    }
    if (floor)
        std::printf(
            "stage floor %.1f ms: encode, send, decode and render with no delay on the wire. The wire "
            "keeps\npackets in order, so with jitter a frame of many packets comes with the latest of "
            "their delays.\n",
            *floor);
    else
        std::printf("no stage floor: the condition without delay had fewer than %zu pictures, so no goal "
                    "could be judged\n",
                    fewest);
    std::printf("a condition needs at least %zu pictures (a quarter of those sent) to be judged\n", fewest);
    return goals.finish();
}
