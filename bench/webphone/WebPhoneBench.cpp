// Glass-to-glass through the browser: from the moment a picture of the fake camera reached the page
// (its number is in its own pixels) to the moment that picture reaches a viewer of "Phone Webcam",
// through chromium's H.264 encoder, the WebSocket, the gateway, the core's stream server and client,
// the decoder, the camera bridge and the camera service. Printed beside the browser's own encode time
// from the same run.
//
// Then the computer's share alone, with a WebSocket client of our own sending real H.264 in place of
// the browser: from the last byte of a frame handed to the gateway to its picture in the viewer, beside
// decode and render alone for the same frames, on the noisy pattern (fresh noise in every picture: the
// near-static pattern decodes in a fraction of the time real content takes). Goal: the share is at most
// decode and render + 1 ms. Each figure needs at least a quarter of the pictures sent.
//
//   bench_webphone [seconds per measurement, default 8]
#include "Browser.h"
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/TimeStrip.h"
#include "TavloCore/video/YuvPicture.h"
#include "WsClient.h"
#include "app/engine/ReceiverEngine.h"
#include "app/webphone/WebCertificate.h"
#include "app/webphone/WebPhoneGateway.h"
#include "app/webphone/WebPhoneProof.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "phone/TestPattern.h"
#include "support/ChildProcess.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tavlo;
namespace fs = std::filesystem;

namespace {

struct Preset {
    const char* name;
    int width, height, fps, bitrate;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

std::vector<uint32_t> objectList(ObjectClient& client, uint32_t object, uint32_t selector) {
    std::vector<uint32_t> list;
    if (auto data = client.propertyData(object, selector))
        for (size_t i = 0; i + 4 <= data->size(); i += 4)
            list.push_back(BigEndian::read32(data->data() + i));
    return list;
}

bool watch(ObjectClient& client) {
    for (uint32_t device : objectList(client, ObjectSelector::systemObject, ObjectSelector::devices)) {
        auto name = client.propertyData(device, ObjectSelector::name);
        if (!name || std::string(name->begin(), name->end()) != "Phone Webcam")
            continue;
        auto streams = objectList(client, device, ObjectSelector::streams);
        return !streams.empty() && client.startStream(device, streams.front());
    }
    return false;
}

// Pictures as the viewer first sees them: (strip value, wall-clock ms). The camera republishes at its
// own rate, so a picture seen again is counted once.
std::vector<std::pair<int64_t, double>> arrivals(ObjectClient& viewer, double seconds, double near) {
    std::vector<std::pair<int64_t, double>> out;
    int64_t last = -1;
    const double until = monotonicNow() + seconds;
    while (monotonicNow() < until) {
        auto frame = viewer.nextFrame(0.5);
        if (!frame)
            continue;
        const double now = wallClockNow() * 1000;
        auto time = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0, frame->width(), near);
        frame->release();
        if (!time)
            continue;
        int64_t value = std::llround(*time * 1e4);
        if (value != last && value != 0)
            out.push_back({value, now});
        last = value;
    }
    return out;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::string cleaned = text;
    std::replace_if(
        cleaned.begin(), cleaned.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
    std::istringstream in(cleaned);
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

class Bench {
public:
    explicit Bench(fs::path root) : root_(std::move(root)) {
        WebPhoneGateway::Settings settings;
        settings.port = 0;
        settings.certificateFolder = (root_ / "cert").string();
        settings.hostName = "bench";
        settings.addresses = {0x7F000001};
        settings.linkAddress = 0x7F000001;
        WebPhoneGateway::Callbacks callbacks;
        callbacks.onReady = [this](uint16_t port, const Bytes& token, const std::string&) {
            std::lock_guard guard(lock_);
            if (port == port_)
                return;
            port_ = port;
            engine_->connect(0x7F000001, port, token);
        };
        engine_ = ReceiverEngine::create({0, randomBytes(8), "bench", [] { return LocalNetwork::Scan{}; }});
        gateway_ = std::make_unique<WebPhoneGateway>(settings, callbacks, monotonicNow);
        if (!gateway_->start())
            throw std::runtime_error("the gateway did not start");
        viewer_ = std::make_unique<ObjectClient>((root_ / "run" / "tavlo" / "camera").string());
        if (!viewer_->connect() || !watch(*viewer_))
            throw std::runtime_error("the camera could not be watched");
    }
    ~Bench() {
        engine_->disconnect();
        gateway_->stop();
    }

    void browser(const Preset& preset, double seconds, bench::Goals& goals) {
        std::string y4m = (root_ / "camera.y4m").string();
        test::writeY4m(y4m, preset.width, preset.height, preset.fps, 60);
        test::Browser browser((root_ / "profile").string(), y4m,
                              WebCertificate::publicKeyPin(gateway_->certificatePem()));
        std::string origin = "https://127.0.0.1:" + std::to_string(gateway_->port()) + "/";
        browser.open(origin);
        browser.evaluate("localStorage.setItem('tavlo.quality', '" + std::to_string(preset.height) + "p" +
                         std::to_string(preset.fps) + "')");
        std::string link = gateway_->link();
        browser.open(origin + "?measure" + link.substr(link.find('#')));
        arrivals(*viewer_, 4, 0); // connect and settle
        auto seen = arrivals(*viewer_, seconds, 0);
        auto captured = numbers(browser.evaluate("JSON.stringify(window.tavlo.measure.captured)"));
        auto encode = numbers(browser.evaluate("window.tavlo.measure.encodeMs.join(' ')"));
        std::multimap<int64_t, double> at;
        for (size_t i = 0; i + 1 < captured.size(); i += 2)
            at.emplace(int64_t(captured[i]), captured[i + 1]);
        std::vector<double> latencies;
        for (auto [value, arrived] : seen) {
            // The file repeats: the latest capture of that picture before it arrived.
            double best = -1;
            auto range = at.equal_range(value);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second < arrived && it->second > best)
                    best = it->second;
            if (best > 0 && arrived - best < 2000)
                latencies.push_back(arrived - best);
        }
        // No goal of its own, but a figure all the same: it needs its sample.
        const size_t fewest = size_t(seconds * preset.fps / 4);
        const auto outcome = goals.recordSample(latencies.size(), fewest);
        std::printf("%-8s browser  glass-to-glass median %6.1f ms  p95 %6.1f ms  (%zu pictures, at least "
                    "%zu)   browser "
                    "encode median %5.1f ms  p95 %5.1f ms  sample: %s\n",
                    preset.name, percentile(latencies, 0.5), percentile(latencies, 0.95), latencies.size(),
                    fewest, percentile(encode, 0.5), percentile(encode, 0.95),
                    outcome == bench::Goals::Outcome::met ? "enough" : bench::Goals::word(outcome));
        std::fflush(stdout);
    }

    void computerShare(const Preset& preset, double seconds, bench::Goals& goals) {
        test::WsClient client(gateway_->port(), true);
        std::string host = "127.0.0.1:" + std::to_string(gateway_->port());
        client.upgrade("/ws", host, "https://" + host);
        auto challengeMessage = client.receive(5);
        Bytes challenge = *Hex::decode(test::jsonField(challengeMessage->text, "c"));
        std::string link = gateway_->link();
        Bytes secret = *Hex::decode(link.substr(link.find('#') + 1));
        Bytes nonce = randomBytes(WebPhoneProof::nonceSize);
        client.sendText("hello pair " + Hex::encode(nonce) + " " +
                        Hex::encode(WebPhoneProof::pageProof(secret, challenge, nonce)) + " " +
                        std::to_string(preset.height) + "p" + std::to_string(preset.fps) + " bench");
        auto welcome = client.receive(10);
        if (!welcome || test::jsonField(welcome->text, "t") != "welcome")
            throw std::runtime_error("the bench's own page was not let in");
        client.sendText("start " + std::to_string(preset.width) + " " + std::to_string(preset.height) + " " +
                        std::to_string(preset.fps));

        // One coding for the whole run: decode alone replays it all with the last configuration, and the
        // noisy pattern on a busy machine would pass the time budget and switch the coding part-way.
        H264Encoder encoder(preset.width, preset.height, preset.fps, preset.bitrate, H264Encoder::noBudget);
        Bytes sets;
        std::vector<std::pair<Bytes, bool>> units;
        std::map<int64_t, double> handedOver; // strip value -> wall ms when its last byte was written
        int64_t stripOfFrame = 0;
        encoder.onConfig = [&](Bytes payload) {
            sets.assign(payload.begin() + WireRecord::configHeaderSize, payload.end());
        };
        encoder.onFrame = [&](Bytes payload, int64_t pts, bool key, int) {
            Bytes unit = key ? sets : Bytes{};
            append(unit, payload);
            units.emplace_back(unit, key);
            Bytes trailer(12, 0);
            BigEndian::write64(trailer.data(), uint64_t(pts));
            trailer[8] = key;
            append(unit, trailer);
            try {
                client.sendBinary(unit);
            } catch (const std::exception&) {
                return; // the gateway ended the connection: the figures say how far it got
            }
            handedOver[stripOfFrame] = wallClockNow() * 1000;
        };
        TestPattern pattern(preset.width, preset.height, true);
        YuvPicture picture(preset.width, preset.height);
        std::atomic<bool> stop{false};
        std::vector<std::pair<int64_t, double>> seen;
        std::thread watcher([&] {
            arrivals(*viewer_, 3, wallClockNow());
            seen = arrivals(*viewer_, seconds, wallClockNow());
            stop = true;
        });
        const double period = 1.0 / preset.fps;
        double next = monotonicNow();
        for (int64_t i = 0; !stop; ++i) {
            while (auto message = client.receive(0.0005))
                if (test::jsonField(message->text, "t") == "key")
                    encoder.requestKeyFrame();
            const double capture = wallClockNow();
            stripOfFrame = std::llround(capture * 1e4);
            pattern.draw(i, capture, picture);
            encoder.encode(picture, i * period, 0);
            next += period;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, next - monotonicNow())));
        }
        watcher.join();
        encoder.close();

        std::vector<double> shares;
        for (auto [value, arrived] : seen) {
            auto it = handedOver.find(value);
            if (it != handedOver.end())
                shares.push_back(arrived - it->second);
        }
        // Decode and render alone, the same frames.
        Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
        decoder.configure(preset.fps, sets);
        std::vector<double> decodeMs;
        // Twice over: the first pass warms the decoder and its picture pool, the second is timed.
        for (int pass = 0; pass < 2; ++pass) {
            decodeMs.clear();
            for (size_t i = 0; i < units.size(); ++i) {
                double start = monotonicNow();
                decoder.decode(units[i].first, int64_t(i + pass * units.size()) * 1'000'000 / preset.fps,
                               units[i].second, 0);
                decodeMs.push_back((monotonicNow() - start) * 1000);
            }
        }
        const double alone = percentile(decodeMs, 0.5), share = percentile(shares, 0.5);
        const size_t fewest = size_t(seconds * preset.fps / 4);
        const auto outcome = goals.record(share - alone, bench::Goals::Direction::atMost, 1.0,
                                          decodeMs.empty() ? 0 : shares.size(), fewest);
        std::printf(
            "%-8s computer share median %6.2f ms  p95 %6.2f ms  (%zu pictures, at least %zu)   "
            "decode+render alone median %5.2f ms   share / decode %.2f   share - decode = %+.2f ms (goal "
            "<= +1 ms: %s)\n",
            preset.name, share, percentile(shares, 0.95), shares.size(), fewest, alone,
            bench::Goals::ratio(share, alone), share - alone, bench::Goals::word(outcome));
        std::fflush(stdout);
    }

private:
    fs::path root_;
    std::mutex lock_;
    uint16_t port_ = 0; // guarded by lock_
    std::shared_ptr<ReceiverEngine> engine_;
    std::unique_ptr<WebPhoneGateway> gateway_;
    std::unique_ptr<ObjectClient> viewer_;
};

} // namespace

int main(int argc, char** argv) {
    double seconds = 8;
    bench::BenchOptions options("bench_webphone", "Glass-to-glass through a real browser, and the computer's "
                                                  "share alone, at 720p30 and 1080p30.");
    options.leadingNumber("SECONDS", seconds, 1, 600, "seconds per measurement");
    options.parseOrExit(argc, argv);
    bench::ChildReaper::start();
    keepFrameBuffersWarm();
    LibAV::quietLogging();
    if (auto reason = test::Browser::unavailable()) {
        std::printf("bench_webphone: nothing measured: %s\n", reason->c_str());
        return bench::Goals::noSampleStatus;
    }
    fs::path root = fs::temp_directory_path() / ("tavlo-webphone-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("TAVLO_RUNTIME_DIR", (root / "run").c_str(), 1);
    test::ChildProcess camera(TAVLO_CAMERA_BINARY, {});
    for (int i = 0; i < 100 && !fs::exists(root / "run" / "tavlo" / "camera"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::printf("web phone, %.0f s per measurement; the camera republishes at 30 fps\n", seconds);
    const Preset presets[] = {{"720p30", 1280, 720, 30, 4'000'000}, {"1080p30", 1920, 1080, 30, 8'000'000}};
    bench::Goals goals;
    try {
        Bench bench(root);
        for (const Preset& preset : presets) {
            bench.browser(preset, seconds, goals);
            bench.computerShare(preset, seconds, goals);
        }
    } catch (const std::exception& error) {
        goals.reportNoSample("bench_webphone", error.what());
    }
    camera.stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return goals.finish();
}
