// Glass-to-glass latency on loopback: from the moment a picture is captured (its capture time written
// into its own pixels) to the moment it reaches a viewer of "Phone Webcam", through the real programs as
// separate processes: tavlo-phone (capture, encoder, stream server), tavlo-receiver (stream client,
// decoder, camera bridge), tavlo-camera, and this program as the viewer.
//
// The source is the test pattern with fresh noise in every picture (a busy scene): the near-static
// pattern alone would hide most of the codec's cost. Printed beside the floor, the same steps measured
// alone in this run on the same kind of pictures (encode, seal, send over loopback, open, decode and
// render), and the ratio of the two, so what the pipeline adds stands out. The goal: the median at most
// the floor + one period of the camera's 30 fps (a picture may wait that long for its republishing),
// judged on at least a quarter of the pictures the viewer could have seen.
//
//   bench_latency [seconds per preset, default 10] [--phone-cpus LIST]
//
// --phone-cpus runs the phone (and the floor's encoder) on those processors only, for example 0-3 for a
// four-core sender.
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/TimeStrip.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "phone/TestPattern.h"
#include "support/ChildProcess.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

using namespace tavlo;

namespace {

constexpr double cameraFps = 30; // the camera service republishes at this rate
constexpr double cameraPeriodMs = 1000 / cameraFps;

struct Preset {
    const char* name;
    Quality quality;
    const char* quality_name; // as tavlo-phone's --quality takes it
    bool usb, highRate;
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

// Milliseconds per picture of each step alone, over the same kind of pictures: the median of each, so
// that the first pictures (codec start-up, the first key frame) do not weigh in.
struct Floor {
    double encode = 0, seal = 0, send = 0, open = 0, decode = 0;
    const char* coding = ""; // the entropy coding the encoder settled on
    double total() const { return encode + seal + send + open + decode; }
};

Floor floorAlone(int width, int height, int fps, int bitrate, int frames) {
    TestPattern pattern(width, height, true);
    YuvPicture picture(width, height);
    H264Encoder encoder(width, height, fps, bitrate);
    // Each unit with the configuration it follows: the encoder may change its entropy coding on the way.
    struct Unit {
        Bytes payload;
        bool key;
        size_t config;
    };
    std::vector<Unit> units;
    std::vector<Bytes> configs;
    encoder.onConfig = [&](Bytes payload) { configs.emplace_back(payload.begin() + 12, payload.end()); };
    encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
        units.push_back({std::move(payload), key, configs.size() - 1});
    };
    Floor floor;
    std::vector<double> encode, seal, send, open, decode;
    for (int i = 0; i < frames; ++i) {
        pattern.draw(i, wallClockNow(), picture);
        double start = monotonicNow();
        encoder.encode(picture, i / double(fps), 0);
        encode.push_back((monotonicNow() - start) * 1e3);
    }
    encoder.finish();
    floor.encode = percentile(encode, 0.5);
    floor.coding = encoder.entropyCoding() == H264Encoder::EntropyCoding::cabac ? "CABAC" : "CAVLC";
    if (units.empty())
        return floor;

    Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    TCPListener listener(0);
    auto near = TCPConnection::connect(0x7F000001, listener.port(), 5);
    auto far = listener.accept(5);
    Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
    size_t configured = SIZE_MAX;
    Bytes frame;
    WireRecord opened;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].config != configured) {
            configured = units[i].config;
            decoder.configure(fps, configs[configured]);
        }
        WireRecord record{WireRecord::frame, WireRecord::frameFlags(units[i].key, 0), int64_t(i),
                          units[i].payload};
        double t0 = monotonicNow();
        phone.seal(record, frame);
        double t1 = monotonicNow();
        // One picture at a time, as the stream runs: the reader waits for the whole record.
        std::thread writer([&] { near->writeAll(frame, 5); });
        uint8_t length[4];
        far->readExact(std::span(length), 5, 5);
        Bytes body = far->readExact(BigEndian::read32(length), 5, 5);
        writer.join();
        double t2 = monotonicNow();
        computer.open(BigEndian::read32(length), body, opened);
        double t3 = monotonicNow();
        decoder.decode(opened.payload, opened.pts, units[i].key, 0);
        double t4 = monotonicNow();
        seal.push_back((t1 - t0) * 1e3);
        send.push_back((t2 - t1) * 1e3);
        open.push_back((t3 - t2) * 1e3);
        decode.push_back((t4 - t3) * 1e3);
    }
    floor.seal = percentile(seal, 0.5);
    floor.send = percentile(send, 0.5);
    floor.open = percentile(open, 0.5);
    floor.decode = percentile(decode, 0.5);
    return floor;
}

// A processor list such as "0-3" or "0,2,4-5"; false for an empty or malformed one.
bool cpuSet(const std::string& list, cpu_set_t& set) {
    CPU_ZERO(&set);
    if (list.empty())
        return false;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        std::string piece = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t dash = piece.find('-');
        if (piece.empty() || piece.find_first_not_of("0123456789-") != std::string::npos || dash == 0 ||
            dash + 1 == piece.size() ||
            (dash != std::string::npos && piece.find('-', dash + 1) != std::string::npos))
            return false;
        int first = std::atoi(piece.c_str()),
            last = dash == std::string::npos ? first : std::atoi(piece.c_str() + dash + 1);
        if (first < 0 || last < first || last >= CPU_SETSIZE)
            return false;
        for (int cpu = first; cpu <= last; ++cpu)
            CPU_SET(cpu, &set);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return CPU_COUNT(&set) > 0;
}

uint16_t freeUdpPort() {
    UDPSocket probe(0, false, false);
    return probe.port();
}

void run(const Preset& preset, double seconds, const std::string& socketPath, const std::string& phoneCpus,
         bench::Goals& goals) {
    const Quality quality = preset.quality;
    const int width = quality.width(), height = quality.height();
    const int fps = quality.fps(preset.usb, preset.highRate);
    Floor floor;
    {
        // The floor's encoder on the phone's processors too: its threads inherit this thread's set.
        cpu_set_t before, cpus;
        pthread_getaffinity_np(pthread_self(), sizeof before, &before);
        if (cpuSet(phoneCpus, cpus))
            pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        floor = floorAlone(width, height, fps, quality.maxBitrate(), 2 * fps);
        pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    }

    const std::string discovery = std::to_string(freeUdpPort());
    std::vector<std::string> phoneArgs{"--source",  "noise",     "--quality",        preset.quality_name,
                                       "--port",    "0",         "--discovery-port", discovery,
                                       "--address", "127.0.0.1", "--quiet"};
    if (preset.usb)
        phoneArgs.push_back("--usb");
    if (preset.highRate)
        phoneArgs.push_back("--high-rate");
    std::string program = TAVLO_PHONE_BINARY;
    if (!phoneCpus.empty()) {
        // The phone on a few cores only, as a phone has them.
        phoneArgs.insert(phoneArgs.begin(), {"-c", phoneCpus, program});
        program = "/usr/bin/taskset";
    }
    test::ChildProcess phone(program, phoneArgs);
    auto linkLine = phone.waitForLine("connection link: ", 20);
    if (!linkLine) {
        goals.reportNoSample(preset.name, "the phone did not start: " + phone.output());
        return;
    }
    std::string link = linkLine->substr(linkLine->find("tvl://"));
    test::ChildProcess receiver(TAVLO_RECEIVER_BINARY,
                                {"--link", link, "--discovery-port", discovery, "--only", "127.0.0.1"});

    ObjectClient viewer(socketPath);
    if (!viewer.connect() || !watch(viewer)) {
        goals.reportNoSample(preset.name, "the camera could not be watched");
        return;
    }

    // Let the connection come up and settle, then measure.
    const double warmUp = 3;
    std::vector<double> latencies;
    std::set<int64_t> seen; // capture times in units of 100 µs
    double start = monotonicNow();
    while (monotonicNow() - start < warmUp + seconds) {
        auto frame = viewer.nextFrame(1.0);
        if (!frame)
            continue;
        double now = wallClockNow();
        auto time = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0, frame->width(), now);
        frame->release();
        // The idle picture has no strip; anything that reads as a time far from now is not one either.
        if (monotonicNow() - start < warmUp || !time || std::fabs(now - *time) > 60)
            continue;
        // The camera republishes at its own 30 fps, so a picture may be seen twice: count it once.
        if (seen.insert(std::llround(*time * 1e4)).second)
            latencies.push_back((now - *time) * 1e3);
    }
    receiver.stop();
    phone.stop();

    double median = percentile(latencies, 0.5), p95 = percentile(latencies, 0.95);
    double sent = seconds * fps;
    const double goal = floor.total() + cameraPeriodMs;
    const size_t fewest = size_t(seconds * std::min(double(fps), cameraFps) / 4);
    const auto outcome =
        goals.record(median, bench::Goals::Direction::atMost, goal, latencies.size(), fewest);
    std::printf(
        "%-8s %3d fps  median %6.1f ms  p95 %6.1f ms  floor %5.1f ms (encode %5.1f %s, seal %4.2f, send "
        "%4.2f, open %4.2f, decode+render %5.1f)  ratio %4.2f  frame period %5.1f ms  pictures seen "
        "%zu of about %.0f sent (at least %zu)  goal %5.1f ms  ratio to goal %4.2f: %s\n",
        preset.name, fps, median, p95, floor.total(), floor.encode, floor.coding, floor.seal, floor.send,
        floor.open, floor.decode, floor.total() > 0 ? median / floor.total() : 0.0, 1000.0 / fps,
        latencies.size(), sent, fewest, goal, bench::Goals::ratio(median, goal), bench::Goals::word(outcome));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::string phoneCpus;
    bench::BenchOptions options("bench_latency",
                                "Glass-to-glass latency on loopback through the real programs, "
                                "noisy pattern, at 720p60, 1080p30 and 4K30.");
    options.leadingNumber("SECONDS", seconds, 1, 600, "seconds measured per preset");
    options.text("phone-cpus", phoneCpus, "the processors the phone runs on, for example 0-3 or 0,2,4-5",
                 [](const std::string& list) {
                     cpu_set_t set;
                     return cpuSet(list, set);
                 });
    options.parseOrExit(argc, argv);
    bench::ChildReaper::start();
    keepFrameBuffersWarm();
    LibAV::quietLogging();

    auto runtime = std::filesystem::temp_directory_path() / ("tavlo-latency-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The service and this process's camera bridge meet in a runtime folder of their own.
    setenv("TAVLO_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", runtime.c_str(), 1); // the phone's token file
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    test::ChildProcess camera(TAVLO_CAMERA_BINARY, {});
    std::string socket = (runtime / "tavlo" / "camera").string();
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::printf("glass-to-glass on loopback, noisy pattern, separate processes, %.0f s per preset (the "
                "camera republishes at 30 fps); ratio = median / floor\n",
                seconds);
    const Preset presets[] = {
        {"720p60", Quality::hd720, "hd720", true, true},
        {"1080p30", Quality::automatic, "automatic", false, false},
        {"4K30", Quality::uhd4k, "uhd4k", true, false},
    };
    bench::Goals goals;
    for (const Preset& preset : presets)
        run(preset, seconds, socket, phoneCpus, goals);
    camera.stop();
    std::filesystem::remove_all(runtime);
    return goals.finish();
}
