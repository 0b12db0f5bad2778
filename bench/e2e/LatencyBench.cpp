// Glass-to-glass latency on loopback: from the moment the test pattern is captured (written into its own
// pixels) to the moment that picture reaches a viewer of "Phone Webcam" through the camera service,
// with the real encoder, stream server, stream client, decoder, camera bridge and service in between.
// Printed beside the codec's own time for the same pictures (encode alone + decode and render alone),
// so what our code adds stands out.
//
//   bench_latency [seconds per preset, default 10]
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/sender/StreamServer.h"
#include "TavloCore/sender/StreamServerHooks.h"
#include "TavloCore/video/LibAV.h"
#include "app/engine/ReceiverEngine.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "phone/PatternSource.h"
#include "phone/TestPattern.h"
#include "phone/TimeStrip.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

using namespace tavlo;

namespace {

struct Preset {
    const char* name;
    Quality quality;
    bool usb, highRate;
};

class Hooks : public StreamServerHooks {
public:
    explicit Hooks(H264Encoder& encoder) : encoder_(encoder) {}
    void requestKeyFrame() override { encoder_.requestKeyFrame(); }
    void setBitrate(int bitrate) override { encoder_.setBitrate(bitrate); }
    void status(const std::string&) override {}
    void failed(const std::string&) override {}
    bool accepts(uint32_t) override { return true; }

private:
    H264Encoder& encoder_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Starts the source stream of "Phone Webcam", as a video application does.
bool watch(ObjectClient& client) {
    for (uint32_t device : ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices)) {
        auto name = client.propertyData(device, ObjectSelector::name);
        if (!name || std::string(name->begin(), name->end()) != "Phone Webcam")
            continue;
        auto streams = ObjectList::read(client, device, ObjectSelector::streams);
        return !streams.empty() && client.startStream(device, streams.front());
    }
    return false;
}

// Per-picture time of the codec alone, over the same pattern: encode, then decode and render.
std::pair<double, double> codecAlone(int width, int height, int fps, int bitrate, int frames) {
    TestPattern pattern(width, height);
    YuvPicture picture(width, height);
    H264Encoder encoder(width, height, fps, bitrate);
    std::vector<std::pair<Bytes, bool>> units;
    Bytes sets;
    encoder.onConfig = [&](Bytes payload) { sets.assign(payload.begin() + 12, payload.end()); };
    encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
        units.emplace_back(std::move(payload), key);
    };
    double encodeTime = 0;
    for (int i = 0; i < frames; ++i) {
        pattern.draw(i, wallClockNow(), picture);
        double start = monotonicNow();
        encoder.encode(picture, i / double(fps), 0);
        encodeTime += monotonicNow() - start;
    }
    encoder.finish();
    Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
    decoder.configure(fps, sets);
    double decodeTime = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        double start = monotonicNow();
        decoder.decode(units[i].first, int64_t(i) * 1'000'000 / fps, units[i].second, 0);
        decodeTime += monotonicNow() - start;
    }
    return {encodeTime / frames * 1e3, units.empty() ? 0 : decodeTime / double(units.size()) * 1e3};
}

void run(const Preset& preset, double seconds, const std::string& socketPath) {
    const Quality quality = preset.quality;
    const int width = quality.width(), height = quality.height();
    const int fps = quality.fps(preset.usb, preset.highRate);
    auto [encodeMs, decodeMs] = codecAlone(width, height, fps, quality.maxBitrate(), 2 * fps);

    Bytes token = randomBytes(16);
    H264Encoder encoder(width, height, fps, quality.maxBitrate());
    auto hooks = std::make_shared<Hooks>(encoder);
    StreamServer server(token, quality, hooks, 0);
    encoder.onConfig = [&](Bytes payload) { server.setConfig(std::move(payload)); };
    encoder.onFrame = [&](Bytes payload, int64_t pts, bool key, int degrees) {
        server.offer(std::move(payload), pts, key, degrees);
    };
    if (!server.start()) {
        std::printf("%-8s the stream server could not start\n", preset.name);
        return;
    }
    auto engine = ReceiverEngine::create({0, randomBytes(8), "bench", [] { return LocalNetwork::Scan{}; }});
    engine->connect(0x7F000001, server.boundPort(), token);

    ObjectClient viewer(socketPath);
    if (!viewer.connect() || !watch(viewer)) {
        std::printf("%-8s the camera could not be watched\n", preset.name);
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<int64_t> captured{0};
    std::thread capture([&] {
        PatternSource source(width, height, fps);
        YuvPicture picture(width, height);
        while (!stop) {
            auto time = source.capture(picture);
            if (!time)
                break;
            encoder.encode(picture, monotonicNow() - (wallClockNow() - *time), 0);
            ++captured;
        }
    });

    // Let the connection come up and settle, then measure.
    const double warmUp = 3;
    std::vector<double> latencies;
    std::set<int64_t> seen; // capture times in units of 100 µs
    double start = monotonicNow();
    int64_t capturedAtStart = 0;
    bool measuring = false;
    while (monotonicNow() - start < warmUp + seconds) {
        auto frame = viewer.nextFrame(1.0);
        if (!frame)
            continue;
        double now = wallClockNow();
        auto time = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0, frame->width(), now);
        frame->release();
        if (!measuring && monotonicNow() - start >= warmUp) {
            measuring = true;
            capturedAtStart = captured.load();
        }
        // The idle picture has no strip; anything that reads as a time far from now is not one either.
        if (!measuring || !time || std::fabs(now - *time) > 60)
            continue;
        // The camera republishes at its own 30 fps, so a picture may be seen twice: count it once.
        if (seen.insert(std::llround(*time * 1e4)).second)
            latencies.push_back((now - *time) * 1e3);
    }
    int64_t capturedDuring = captured.load() - capturedAtStart;
    stop = true;
    capture.join();
    engine->disconnect();
    server.close();
    encoder.close();

    double median = percentile(latencies, 0.5), p95 = percentile(latencies, 0.95);
    double codec = encodeMs + decodeMs;
    int64_t shown = int64_t(latencies.size());
    // At more than 30 fps the camera cannot show every picture; only a 30 fps stream can be checked
    // for drops.
    std::string drops = fps <= 30 ? std::to_string(std::max<int64_t>(0, capturedDuring - shown)) : "n/a";
    std::printf(
        "%-8s %3d fps  median %6.1f ms  p95 %6.1f ms  codec alone %5.1f ms (encode %5.1f + decode %5.1f)"
        "  added %6.1f ms  frame period %5.1f ms  pictures %lld of %lld, dropped %s\n",
        preset.name, fps, median, p95, codec, encodeMs, decodeMs, median - codec, 1000.0 / fps,
        static_cast<long long>(shown), static_cast<long long>(capturedDuring), drops.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    keepFrameBuffersWarm();
    LibAV::quietLogging();

    auto runtime = std::filesystem::temp_directory_path() / ("tavlo-latency-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The service and this process's camera bridge meet in a runtime folder of their own.
    setenv("TAVLO_RUNTIME_DIR", runtime.c_str(), 1);
    test::ChildProcess camera(TAVLO_CAMERA_BINARY, {});
    std::string socket = (runtime / "tavlo" / "camera").string();
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::printf("glass-to-glass on loopback, %.0f s per preset (the camera republishes at 30 fps)\n",
                seconds);
    const Preset presets[] = {
        {"720p60", Quality::hd720, true, true},
        {"1080p30", Quality::automatic, false, false},
        {"4K30", Quality::uhd4k, true, false},
    };
    for (const Preset& preset : presets)
        run(preset, seconds, socket);
    camera.stop();
    std::filesystem::remove_all(runtime);
}
