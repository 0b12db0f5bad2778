// The camera path's CPU per frame, beside libavcodec decoding the same stream alone in the same run:
// the receiver (decode, render into the shared picture, enqueue through CameraBridge) and the camera
// service (a real tavlo-camera process: consume, republish, and with a loopback device the repack into
// its format), at 1080p30 and 4K30 on high-motion content, fed at 30 frames per second.
//
// Without a loopback device "Phone Webcam" the service only consumes; run it in the VM for the device
// (tools/vm/run -- build/bench/bench_camera_path, the same binary). Under the VM's emulated processor the
// times are several times longer, so only the ratios of one run compare.
//
//   bench_camera_path [1080p30] [4K30]      (default: both)
//
// Goals: the service at most 1 ms per 1080p frame with the device; receiver plus service at most 1.15
// times decoding alone at 1080p. The "receiver" here is a decoder in this process, without the stream
// client, its socket and its decryption: bench_latency holds the same goal on the real processes.
#include "TavloCore/Clock.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "app/camera/CameraBridge.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "bench/video/Footage.h"
#include "camera-extension/client/ObjectClient.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo;

namespace {

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU time of every thread of process `pid`, from the scheduler's own accounting (nanoseconds).
double threadsCpuMs(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns)
            total += ns / 1e6;
    }
    return total;
}

bool loopbackDevicePresent() {
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator("/sys/class/video4linux", error)) {
        std::ifstream name(entry.path() / "name");
        std::string line;
        if (std::getline(name, line) && line == "Phone Webcam")
            return true;
    }
    return false;
}

struct Stream {
    Bytes parameterSets;
    std::vector<Bytes> frames;
    std::vector<bool> keys;
};

Stream encode(int width, int height, int bitrate, int count) {
    // One coding for the whole recording: the decoders here get its one configuration, and on a busy
    // machine the time budget would switch the coding part-way.
    H264Encoder encoder(width, height, 30, bitrate, H264Encoder::noBudget);
    Stream stream;
    encoder.onConfig = [&](Bytes payload) {
        stream.parameterSets.assign(payload.begin() + 12, payload.end());
    };
    encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
        stream.frames.push_back(std::move(payload));
        stream.keys.push_back(key);
    };
    bench::Footage footage(width, height);
    YuvPicture picture(width, height);
    for (int i = 0; i < count; ++i) {
        // Twice the usual drift: high motion, so every frame carries detail everywhere.
        footage.frame(2 * i, picture);
        encoder.encode(picture, double(i) / 30, 0);
    }
    encoder.close();
    return stream;
}

// Runs `step(i)` for every frame at 30 frames per second, as frames arrive from a phone (so caches
// and clocks are those of a real stream, not of a tight loop); the CPU per frame of this process and
// of `service` (when given) after the first second, which warms pools and mappings.
struct Paced {
    double ms = 0, serviceMs = 0;
};
template <typename Step>
Paced paced(size_t frames, pid_t service, Step step) {
    size_t warm = std::min<size_t>(30, frames / 4);
    double start = 0, serviceStart = 0;
    auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames; ++i) {
        if (i == warm) {
            start = processCpuMs();
            serviceStart = service > 0 ? threadsCpuMs(service) : 0;
        }
        step(i);
        std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(i + 1) * 33'333));
    }
    double counted = double(frames - warm);
    return {(processCpuMs() - start) / counted,
            service > 0 ? (threadsCpuMs(service) - serviceStart) / counted : 0};
}

// libavcodec alone, set up as the decoder sets it up.
double decodeAloneMs(const Stream& stream) {
    auto sets = AnnexB::parameterSets(stream.parameterSets).value();
    Bytes record{1, sets.sps[1], sets.sps[2], sets.sps[3], 0xFF, 0xE1};
    BigEndian::append16(record, uint16_t(sets.sps.size()));
    append(record, sets.sps);
    record.push_back(1);
    BigEndian::append16(record, uint16_t(sets.pps.size()));
    append(record, sets.pps);
    std::vector<Bytes> packets;
    for (auto& frame : stream.frames) {
        Bytes p = AnnexB::toLengthPrefixed(frame);
        p.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packets.push_back(std::move(p));
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, record.data(), record.size());
    c->extradata_size = int(record.size());
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = 0;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Paced cost = paced(packets.size(), 0, [&](size_t i) {
        packet->data = packets[i].data();
        packet->size = int(packets[i].size() - AV_INPUT_BUFFER_PADDING_SIZE);
        avcodec_send_packet(c, packet);
        if (avcodec_receive_frame(c, frame) == 0)
            av_frame_unref(frame);
    });
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return cost.ms;
}

// The decoder with its rendering, publishing nowhere.
double decodeAndRenderMs(const Stream& stream) {
    Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
    decoder.configure(30, stream.parameterSets);
    return paced(stream.frames.size(), 0,
                 [&](size_t i) { decoder.decode(stream.frames[i], int64_t(i) * 33'333, stream.keys[i], 0); })
        .ms;
}

// tavlo-camera in a private runtime directory, for as long as the benchmark runs.
class Service {
public:
    Service() {
        // Named after this process, so that what is left when the bench is killed is removed after it.
        std::string pattern = "/tmp/tavlo-camera-path-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        runtime_ = pattern;
        std::string variable = "TAVLO_RUNTIME_DIR=" + runtime_;
        std::string mark = bench::ChildReaper::mark(); // ended with the bench, however it ends
        std::vector<char*> envp{variable.data(), mark.data(), nullptr};
        std::string binary = TAVLO_CAMERA_BINARY;
        char* argv[] = {binary.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start " + binary);
        for (int i = 0; i < 500; ++i) {
            if (ObjectClient(socket()).connect())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("tavlo-camera does not serve");
    }
    ~Service() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    std::string socket() const { return runtime_ + "/tavlo/camera"; }
    pid_t pid() const { return pid_; }

private:
    std::string runtime_;
    pid_t pid_ = -1;
};

struct PathCost {
    double receiverMs = 0, serviceMs = 0;
    uint64_t enqueued = 0, dropped = 0;
};

// The stream decoded, rendered and enqueued at 30 frames per second into a running service.
PathCost feed(const Stream& stream, Service& service) {
    CameraBridge bridge(std::make_shared<ObjectClient>(service.socket()));
    if (!bridge.attach())
        throw std::runtime_error("the bridge did not attach");
    Decoder decoder(
        [&](std::shared_ptr<PixelBuffer> picture, double time) { bridge.enqueue(std::move(picture), time); });
    decoder.configure(30, stream.parameterSets);
    Paced cost = paced(stream.frames.size(), service.pid(), [&](size_t i) {
        decoder.decode(stream.frames[i], int64_t(i) * 33'333, stream.keys[i], 0);
    });
    return PathCost{cost.ms, cost.serviceMs, bridge.counts().enqueued, bridge.counts().dropped};
}

} // namespace

int main(int argc, char** argv) {
    struct Size {
        const char* name;
        int width, height, bitrate;
    };
    const Size sizes[] = {{"1080p30", 1920, 1080, 8'000'000}, {"4K30", 3840, 2160, 40'000'000}};
    std::vector<std::string> chosen;
    bench::BenchOptions options("bench_camera_path",
                                "The camera path's CPU per frame (decode, render, bridge "
                                "and camera service), fed at 30 fps.");
    // The VM's emulated processor has time for 1080p alone.
    options.words("STREAM", chosen, {"1080p30", "4K30"}, "the streams to run (default: both)");
    options.parseOrExit(argc, argv);
    bench::ChildReaper::start();
    constexpr size_t frames = 150;
    bool device = loopbackDevicePresent();
    std::printf("Camera path CPU per frame, fed at 30 fps, %s loopback device \"Phone Webcam\"\n",
                device ? "WITH the" : "without a");
    std::printf("  %-8s %12s %14s %12s %12s %12s %10s %10s\n", "stream", "decode alone", "decode+render",
                "receiver", "service", "both/decode", "enqueued", "dropped");
    double service1080 = 0, ratio1080 = 0, serviceShare1080 = 0;
    size_t enqueued1080 = 0; // the pictures the 1080p goals rest on
    for (const Size& s : sizes) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), s.name) == chosen.end())
            continue;
        Stream stream = encode(s.width, s.height, s.bitrate, int(frames));
        double alone = decodeAloneMs(stream);
        double rendered = decodeAndRenderMs(stream);
        Service service;
        PathCost cost = feed(stream, service);
        double ratio = (cost.receiverMs + cost.serviceMs) / alone;
        std::printf("  %-8s %12.2f %14.2f %12.2f %12.2f %12.2f %10llu %10llu\n", s.name, alone, rendered,
                    cost.receiverMs, cost.serviceMs, ratio, (unsigned long long)cost.enqueued,
                    (unsigned long long)cost.dropped);
        if (s.width == 1920) {
            service1080 = cost.serviceMs;
            ratio1080 = ratio;
            serviceShare1080 = cost.serviceMs / alone;
            enqueued1080 = size_t(cost.enqueued);
        }
    }
    // At least half the stream through the service, or its per-frame figures mean little.
    std::printf("\nGoals at 1080p (judged on at least %zu of %zu pictures enqueued)\n", frames / 2, frames);
    bench::Goals goals;
    using Direction = bench::Goals::Direction;
    goals.report(std::string("  camera service per frame, ") +
                     (device ? "with the device" : "without a device"),
                 service1080, Direction::atMost, 1, "ms", enqueued1080, frames / 2);
    // Under emulation (the VM) only shares of one run compare: the service's share of decoding alone
    // times the host's decode time estimates its cost on the host.
    std::printf("  camera service / decode alone: %.3f\n", serviceShare1080);
    goals.report("  receiver + service / decode alone", ratio1080, Direction::atMost, 1.15, "", enqueued1080,
                 frames / 2);
    return goals.finish();
}
