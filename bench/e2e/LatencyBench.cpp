// Glass-to-glass latency on loopback through the four real programs as separate processes: tavlo-phone
// (capture, encoder, stream server), tavlo-receiver (stream client, decoder, camera bridge), tavlo-camera
// and tavlo-camera-view, from the moment a picture is captured to the moment the viewer holds it.
//
// Every process stamps each frame at each of its stages on the shared monotonic clock (TAVLO_STAGE_TRACE);
// the bench joins the stamps of one frame and prints the time line of the stages, so that what the
// pipeline adds shows where it is spent. Beside it the floor: the same steps measured alone in this run on
// the same kind of pictures (draw the picture, encode, seal, send over loopback, open, decode and render,
// and the camera's hand-over from the bridge to a viewer), and the ratio of the two.
//
// The same run measures the CPU that the receiver and the camera service take per frame (from
// /proc/PID/stat) against libavcodec in this process decoding the very stream the phone served
// (tavlo-phone --record), paced as it arrived, on the computer's processors.
//
// The source is the test pattern with fresh noise in every picture (a busy scene): the near-static
// pattern alone would hide most of the codec's cost.
//
//   bench_latency [seconds per preset, default 10] [--phone-cpus LIST] [--computer-cpus LIST] [PRESET...]
//
// The phone runs on --phone-cpus (default: the first four processors this bench may use, when it may use
// six or more), the receiver, the camera service and the viewer on --computer-cpus (default: the next two).
//
// Goals: median at most 1.2 x the floor at 720p60 and 1.1 x at 1080p30 and 4K30, p95 at most 1.25 x; the
// receiver plus the service at most 1.15 x decoding alone. Each judged on at least a quarter of the
// pictures that were sent.
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/video/LibAV.h"
#include "app/camera/CameraBridge.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "phone/TestPattern.h"
#include "support/ChildProcess.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

using namespace tavlo;

namespace {

struct Preset {
    const char* name;
    Quality quality;
    const char* quality_name; // as tavlo-phone's --quality takes it
    bool usb, highRate;
    double medianLimit; // times the floor
};

constexpr double p95Limit = 1.25, cpuLimit = 1.15;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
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

// Runs the calling thread (and the threads it starts) on `list` for as long as it lives.
class Pinned {
public:
    explicit Pinned(const std::string& list) {
        pthread_getaffinity_np(pthread_self(), sizeof before_, &before_);
        cpu_set_t cpus;
        if (cpuSet(list, cpus))
            pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    }
    ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof before_, &before_); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    cpu_set_t before_;
};

// `program` with `arguments`, through taskset when `cpus` names processors.
std::unique_ptr<test::ChildProcess> startPinned(const std::string& cpus, std::string program,
                                                std::vector<std::string> arguments,
                                                const std::map<std::string, std::string>& environment) {
    if (!cpus.empty()) {
        arguments.insert(arguments.begin(), {"-c", cpus, program});
        program = "/usr/bin/taskset";
    }
    return std::make_unique<test::ChildProcess>(program, arguments, environment);
}

uint16_t freeUdpPort() {
    UDPSocket probe(0, false, false);
    return probe.port();
}

// Starts the source stream of "Phone Webcam", as a video application does.
std::optional<std::pair<uint32_t, uint32_t>> watch(ObjectClient& client) {
    for (uint32_t device : ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices)) {
        auto name = client.propertyData(device, ObjectSelector::name);
        if (!name || std::string(name->begin(), name->end()) != "Phone Webcam")
            continue;
        auto streams = ObjectList::read(client, device, ObjectSelector::streams);
        if (!streams.empty() && client.startStream(device, streams.front()))
            return std::pair(device, streams.front());
    }
    return std::nullopt;
}

// CPU time (user and system, threads that ended included) of process `pid`, in milliseconds.
double processCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t close = line.rfind(')'); // the name may hold spaces
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 onwards: utime and stime are the 14th and 15th of the whole line.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        if (i == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double ownCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// ---- The floor: each step alone, milliseconds per picture (medians, so that codec start-up and the
// first key frame do not weigh in).

struct Floor {
    double draw = 0, encode = 0, seal = 0, send = 0, open = 0, camera = 0;
    double decode = 0;       // and render: on the very stream the phone served, once it is recorded
    const char* coding = ""; // the entropy coding the encoder settled on
    size_t cameraSamples = 0;
    double total() const { return draw + encode + seal + send + open + decode + camera; }
};

// The camera's hand-over alone: a picture enqueued through a bridge until a viewer of the service holds
// it, one picture at a time.
double cameraAlone(const std::string& socketPath, const std::vector<std::shared_ptr<PixelBuffer>>& pictures,
                   size_t& samples) {
    samples = 0;
    if (pictures.empty())
        return 0;
    CameraBridge bridge(std::make_shared<ObjectClient>(socketPath));
    ObjectClient viewer(socketPath);
    if (!bridge.attach() || !viewer.connect())
        return 0;
    auto watched = watch(viewer);
    if (!watched)
        return 0;
    std::vector<double> times;
    for (size_t i = 0; i < 60; ++i) {
        // What is still on its way (the idle picture before the first one) is not this picture.
        for (int k = 0; k < 4 && viewer.nextFrame(0.002); ++k) {
        }
        const double start = monotonicNow();
        bridge.enqueue(pictures[i % pictures.size()], start);
        auto frame = viewer.nextFrame(1.0);
        const double end = monotonicNow();
        if (!frame)
            continue;
        frame->release();
        // The first pictures start the service's stream and replace its idle picture.
        if (i >= 10)
            times.push_back((end - start) * 1e3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the picture goes back to the bridge
    }
    viewer.stopStream(watched->first, watched->second);
    bridge.detach();
    samples = times.size();
    return percentile(times, 0.5);
}

Floor floorAlone(int width, int height, int fps, int bitrate, int frames, const std::string& phoneCpus,
                 const std::string& computerCpus, const std::string& socketPath) {
    Floor floor;
    struct Unit {
        Bytes payload;
        bool key;
        size_t config; // the configuration it follows: the encoder may change its entropy coding
    };
    std::vector<Unit> units;
    std::vector<Bytes> configs;
    {
        Pinned pinned(phoneCpus);
        TestPattern pattern(width, height, true);
        YuvPicture picture(width, height);
        H264Encoder encoder(width, height, fps, bitrate);
        encoder.onConfig = [&](Bytes payload) { configs.emplace_back(payload.begin() + 12, payload.end()); };
        encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
            units.push_back({std::move(payload), key, configs.size() - 1});
        };
        std::vector<double> draw, encode;
        // At the stream's own rate, as the phone captures: an encoder in a tight loop runs on hotter
        // caches and clocks than one that waits for each picture.
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(i) * 1'000'000 / fps));
            double start = monotonicNow();
            pattern.draw(i, wallClockNow(), picture);
            double drawn = monotonicNow();
            encoder.encode(picture, i / double(fps), 0);
            draw.push_back((drawn - start) * 1e3);
            encode.push_back((monotonicNow() - drawn) * 1e3);
        }
        encoder.finish();
        floor.draw = percentile(draw, 0.5);
        floor.encode = percentile(encode, 0.5);
        floor.coding = encoder.entropyCoding() == H264Encoder::EntropyCoding::cabac ? "CABAC" : "CAVLC";
    }
    if (units.empty())
        return floor;

    Pinned pinned(computerCpus);
    Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    TCPListener listener(0);
    auto near = TCPConnection::connect(0x7F000001, listener.port(), 5);
    auto far = listener.accept(5);
    std::vector<std::shared_ptr<PixelBuffer>> rendered;
    Decoder decoder([&](std::shared_ptr<PixelBuffer> picture, double) {
        if (rendered.size() < 3)
            rendered.push_back(std::move(picture));
    });
    size_t configured = SIZE_MAX;
    Bytes frame;
    WireRecord opened;
    std::vector<double> seal, send, open;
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
        seal.push_back((t1 - t0) * 1e3);
        send.push_back((t2 - t1) * 1e3);
        open.push_back((t3 - t2) * 1e3);
    }
    floor.seal = percentile(seal, 0.5);
    floor.send = percentile(send, 0.5);
    floor.open = percentile(open, 0.5);
    floor.camera = cameraAlone(socketPath, rendered, floor.cameraSamples);
    return floor;
}

// ---- The stage trace of one run.

// The stages of a frame in the order it passes them, each with the process that stamps it.
struct Stage {
    const char* mark;
    const char* label;
};
constexpr Stage stages[] = {
    {"capture", "phone: captured"},        {"drawn", "phone: picture drawn"},
    {"encoded", "phone: encoded"},         {"sealed", "phone: sealed"},
    {"sent", "phone: write returned"},     {"received", "receiver: received"},
    {"opened", "receiver: opened"},        {"decoded", "receiver: decoded"},
    {"rendered", "receiver: rendered"},    {"enqueued", "receiver: handed to camera"},
    {"consumed", "camera service: taken"}, {"republished", "camera service: republished"},
    {"shown", "viewer: picture held"},
};
constexpr size_t stageCount = std::size(stages);

// stage -> key -> the first stamp in nanoseconds.
using Marks = std::map<std::string, std::map<int64_t, int64_t>>;

Marks readTraces(const std::vector<std::filesystem::path>& folders) {
    Marks marks;
    for (auto& folder : folders) {
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::ifstream in(entry.path());
            std::string stage;
            long long key, ns;
            while (in >> stage >> key >> ns)
                marks[stage].emplace(key, ns);
        }
    }
    return marks;
}

struct Timeline {
    // Per frame captured in the window: the stamp of every stage (0: missing), the viewer's by its strip.
    std::vector<std::array<int64_t, stageCount>> frames;
    std::vector<double> glassToGlass; // ms, the frames the viewer held
    size_t decodedInWindow = 0;
};

Timeline timeline(const Marks& marks, double windowStart, double windowEnd) {
    Timeline line;
    auto stamps = [&](const char* stage) -> const std::map<int64_t, int64_t>& {
        static const std::map<int64_t, int64_t> none;
        auto found = marks.find(stage);
        return found == marks.end() ? none : found->second;
    };
    const int64_t from = std::llround(windowStart * 1e9), to = std::llround(windowEnd * 1e9);
    // The viewer knows a frame by its strip only: the phone stamped both at the same moment.
    std::map<int64_t, int64_t> ptsAtCapture, shownByPts;
    for (auto [pts, ns] : stamps("capture"))
        ptsAtCapture.emplace(ns, pts);
    for (auto [strip, ns] : stamps("strip"))
        if (auto found = ptsAtCapture.find(ns); found != ptsAtCapture.end())
            if (auto shown = stamps("shown").find(strip); shown != stamps("shown").end())
                shownByPts.emplace(found->second, shown->second);
    for (auto [pts, captured] : stamps("capture")) {
        if (captured < from || captured > to)
            continue;
        std::array<int64_t, stageCount> frame{};
        for (size_t i = 0; i < stageCount; ++i) {
            if (std::string(stages[i].mark) == "shown") {
                auto found = shownByPts.find(pts);
                frame[i] = found == shownByPts.end() ? 0 : found->second;
            } else {
                auto found = stamps(stages[i].mark).find(pts);
                frame[i] = found == stamps(stages[i].mark).end() ? 0 : found->second;
            }
        }
        if (frame[stageCount - 1] > captured)
            line.glassToGlass.push_back(double(frame[stageCount - 1] - captured) / 1e6);
        line.frames.push_back(frame);
    }
    for (auto [pts, ns] : stamps("decoded"))
        if (ns >= from && ns <= to)
            ++line.decodedInWindow;
    return line;
}

void printTimeline(const Timeline& line) {
    std::vector<std::array<int64_t, stageCount>> whole;
    for (auto& frame : line.frames)
        if (std::all_of(frame.begin(), frame.end(), [](int64_t ns) { return ns > 0; }))
            whole.push_back(frame);
    std::printf("  time line of one frame (%zu frames stamped at every stage): median ms since the previous "
                "stage, its p95, median ms since capture\n",
                whole.size());
    for (size_t i = 1; i < stageCount; ++i) {
        std::vector<double> step, since;
        for (auto& frame : whole) {
            step.push_back(double(frame[i] - frame[i - 1]) / 1e6);
            since.push_back(double(frame[i] - frame[0]) / 1e6);
        }
        std::printf("    %-30s %7.2f  %7.2f  %7.2f\n", stages[i].label, percentile(step, 0.5),
                    percentile(step, 0.95), percentile(since, 0.5));
    }
}

// ---- libavcodec alone on the recorded stream.

// The access units of a raw H.264 file, as the parser splits them.
std::vector<Bytes> accessUnits(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> units;
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    size_t at = 0;
    for (bool last = false; !last;) {
        last = at >= data.size();
        uint8_t* unit = nullptr;
        int size = 0;
        int used = av_parser_parse2(parser, context, &unit, &size, last ? nullptr : data.data() + at,
                                    int(data.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += size_t(std::max(used, 0));
        if (size > 0)
            units.emplace_back(unit, unit + size);
    }
    avcodec_free_context(&context);
    av_parser_close(parser);
    return units;
}

// CPU per picture of libavcodec set up as the receiver's decoder sets it up, fed at `fps` (so that caches
// and clocks are those of a stream, not of a tight loop), after the first second; 0 without pictures.
double decodeAloneMs(const std::vector<Bytes>& units, int fps, size_t& pictures) {
    pictures = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = 0;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return 0;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const size_t warm = size_t(fps);
    double start = 0;
    auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == warm)
            start = ownCpuMs();
        Bytes padded = units[i];
        padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(units[i].size());
        avcodec_send_packet(c, packet);
        while (avcodec_receive_frame(c, frame) == 0) {
            if (i >= warm)
                ++pictures;
            av_frame_unref(frame);
        }
        std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(i + 1) * 1'000'000 / fps));
    }
    double spent = ownCpuMs() - start;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return pictures > 0 ? spent / double(pictures) : 0;
}

// Wall time per picture of the receiver's decoder, rendering included, fed at `fps`: the median after the
// first second.
double decodeAndRenderMs(const std::vector<Bytes>& units, int fps) {
    Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
    if (units.empty())
        return 0;
    std::vector<double> times;
    std::optional<AnnexB::ParameterSets> configured;
    auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
        // A unit that brings parameter sets starts a configuration, as a config record does on the
        // wire: the encoder may have changed its entropy coding. A key frame follows them.
        auto sets = AnnexB::parameterSets(units[i]);
        const bool fresh =
            sets && (!configured || sets->sps != configured->sps || sets->pps != configured->pps);
        if (fresh) {
            try {
                decoder.configure(fps, units[i]);
            } catch (const Error<Decoder::Failure>&) {
                return 0;
            }
            configured = sets;
        }
        if (!configured)
            continue;
        const double start = monotonicNow();
        decoder.decode(units[i], int64_t(i) * 1'000'000 / fps, sets.has_value(), 0);
        if (i >= size_t(fps))
            times.push_back((monotonicNow() - start) * 1e3);
        std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(i + 1) * 1'000'000 / fps));
    }
    return percentile(times, 0.5);
}

// ---- One preset.

struct Setup {
    double seconds;
    std::string phoneCpus, computerCpus, socketPath;
    std::filesystem::path runtime, serviceTraces; // the service's traces cover every preset
    pid_t servicePid;
};

void run(const Preset& preset, const Setup& setup, bench::Goals& goals) {
    const Quality quality = preset.quality;
    const int width = quality.width(), height = quality.height();
    const int fps = quality.fps(preset.usb, preset.highRate);
    Floor floor = floorAlone(width, height, fps, quality.maxBitrate(), 2 * fps, setup.phoneCpus,
                             setup.computerCpus, setup.socketPath);

    const std::filesystem::path traces = setup.runtime / (std::string("trace-") + preset.name);
    std::filesystem::create_directories(traces);
    const std::string recording = (setup.runtime / (std::string(preset.name) + ".h264")).string();
    const std::map<std::string, std::string> environment{{"TAVLO_STAGE_TRACE", traces.string()}};

    const double warmUp = 3;
    const std::string discovery = std::to_string(freeUdpPort());
    std::vector<std::string> phoneArgs{
        "--source", "noise",     "--quality", preset.quality_name, "--port",   "0",      "--discovery-port",
        discovery,  "--address", "127.0.0.1", "--quiet",           "--record", recording};
    if (preset.usb)
        phoneArgs.push_back("--usb");
    if (preset.highRate)
        phoneArgs.push_back("--high-rate");
    auto phone = startPinned(setup.phoneCpus, TAVLO_PHONE_BINARY, phoneArgs, environment);
    auto linkLine = phone->waitForLine("connection link: ", 20);
    if (!linkLine) {
        goals.reportNoSample(preset.name, "the phone did not start: " + phone->output());
        return;
    }
    std::string link = linkLine->substr(linkLine->find("tvl://"));
    auto receiver =
        startPinned(setup.computerCpus, TAVLO_RECEIVER_BINARY,
                    {"--link", link, "--discovery-port", discovery, "--only", "127.0.0.1"}, environment);
    auto viewer =
        startPinned(setup.computerCpus, TAVLO_CAMERA_VIEW_BINARY,
                    {"--seconds", std::to_string(int(warmUp + setup.seconds + 20)), "--phone"}, environment);
    if (!viewer->waitForLine("first phone picture", 20)) {
        goals.reportNoSample(preset.name, "no phone picture reached the viewer: " + viewer->output());
        return;
    }
    // Let the connection settle, then measure.
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    const double windowStart = monotonicNow();
    const double receiverStart = processCpuMs(receiver->pid());
    const double serviceStart = processCpuMs(setup.servicePid);
    std::this_thread::sleep_for(std::chrono::duration<double>(setup.seconds));
    const double windowEnd = monotonicNow();
    const double receiverMs = processCpuMs(receiver->pid()) - receiverStart;
    const double serviceMs = processCpuMs(setup.servicePid) - serviceStart;
    // The last pictures of the window on their way to the viewer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    viewer->stop();
    receiver->stop();
    phone->stop();

    // Only pictures captured in the window, and early enough to have reached the viewer.
    const Timeline line = timeline(readTraces({traces, setup.serviceTraces}), windowStart, windowEnd);
    const double median = percentile(line.glassToGlass, 0.5), p95 = percentile(line.glassToGlass, 0.95);
    const size_t fewest = size_t(setup.seconds * fps / 4);

    std::vector<Bytes> units = accessUnits(recording);
    // As many pictures as the window held, after a second to warm up.
    if (units.size() > size_t((setup.seconds + 1) * fps))
        units.resize(size_t((setup.seconds + 1) * fps));
    size_t alonePictures = 0;
    double aloneMs = 0;
    {
        Pinned pinned(setup.computerCpus);
        aloneMs = decodeAloneMs(units, fps, alonePictures);
        floor.decode = decodeAndRenderMs(units, fps);
    }
    const double perFrameReceiver = line.decodedInWindow ? receiverMs / double(line.decodedInWindow) : 0;
    const double perFrameService = line.decodedInWindow ? serviceMs / double(line.decodedInWindow) : 0;

    std::printf(
        "\n%s, %d fps (frame period %.1f ms): %zu pictures captured in %.0f s, %zu held by the viewer\n",
        preset.name, fps, 1000.0 / fps, line.frames.size(), setup.seconds, line.glassToGlass.size());
    std::printf("  floor %.2f ms: draw %.2f, encode %.2f %s, seal %.2f, send %.2f, open %.2f, decode+render "
                "%.2f, camera hand-over %.2f (%zu samples)\n",
                floor.total(), floor.draw, floor.encode, floor.coding, floor.seal, floor.send, floor.open,
                floor.decode, floor.camera, floor.cameraSamples);
    printTimeline(line);
    std::printf("  glass-to-glass median %.2f ms, p95 %.2f ms\n", median, p95);
    std::printf("  CPU per frame: receiver %.2f ms, service %.2f ms (%zu frames decoded in the window), "
                "decode alone %.2f ms (%zu pictures)\n",
                perFrameReceiver, perFrameService, line.decodedInWindow, aloneMs, alonePictures);

    using Direction = bench::Goals::Direction;
    const bool floored = floor.total() > 0 && floor.cameraSamples > 0;
    const std::string name = std::string("  ") + preset.name;
    if (floored) {
        goals.report(name + " median / floor", median / floor.total(), Direction::atMost, preset.medianLimit,
                     "x", line.glassToGlass.size(), fewest);
        goals.report(name + " p95 / floor", p95 / floor.total(), Direction::atMost, p95Limit, "x",
                     line.glassToGlass.size(), fewest);
    } else {
        goals.reportNoSample(name + " median / floor", "the floor could not be measured");
        goals.reportNoSample(name + " p95 / floor", "the floor could not be measured");
    }
    if (aloneMs > 0)
        goals.report(name + " receiver + service / decode alone",
                     (perFrameReceiver + perFrameService) / aloneMs, Direction::atMost, cpuLimit, "x",
                     std::min(line.decodedInWindow, alonePictures), fewest);
    else
        goals.reportNoSample(name + " receiver + service / decode alone", "the recording decoded to nothing");
    std::fflush(stdout);
}

// The first four processors this process may use for the phone and the next two for the computer, when
// there are six; none otherwise.
void defaultCpus(std::string& phone, std::string& computer) {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < 6)
        return;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 6; ++cpu)
        if (CPU_ISSET(cpu, &mine))
            cpus.push_back(cpu);
    auto join = [&](size_t from, size_t to) {
        std::string list;
        for (size_t i = from; i < to; ++i) {
            if (!list.empty())
                list += ',';
            list += std::to_string(cpus[i]);
        }
        return list;
    };
    if (phone.empty())
        phone = join(0, 4);
    if (computer.empty())
        computer = join(4, 6);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::string phoneCpus, computerCpus;
    std::vector<std::string> chosen;
    bench::BenchOptions options(
        "bench_latency", "Glass-to-glass latency on loopback through the four real programs, stage by "
                         "stage, and the receiving side's CPU against decoding alone, noisy pattern, at "
                         "720p60, 1080p30 and 4K30.");
    options.leadingNumber("SECONDS", seconds, 1, 600, "seconds measured per preset");
    auto cpuList = [](const std::string& list) {
        cpu_set_t set;
        return cpuSet(list, set);
    };
    options.text("phone-cpus", phoneCpus,
                 "the processors the phone runs on, for example 0-3 or 0,2,4-5 (default: the first four)",
                 cpuList);
    options.text(
        "computer-cpus", computerCpus,
        "the processors the receiver, the camera service and the viewer run on (default: the next two)",
        cpuList);
    options.words("PRESET", chosen, {"720p60", "1080p30", "4K30"}, "the presets to run (default: all)");
    options.parseOrExit(argc, argv);
    bench::ChildReaper::start();
    keepFrameBuffersWarm();
    LibAV::quietLogging();
    defaultCpus(phoneCpus, computerCpus);

    auto runtime = std::filesystem::temp_directory_path() / ("tavlo-latency-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The service and the programs meet in a runtime folder of their own.
    setenv("TAVLO_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", runtime.c_str(), 1); // the phone's token file
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const auto serviceTraces = runtime / "trace-service";
    std::filesystem::create_directories(serviceTraces);
    auto camera =
        startPinned(computerCpus, TAVLO_CAMERA_BINARY, {}, {{"TAVLO_STAGE_TRACE", serviceTraces.string()}});
    Setup setup{seconds, phoneCpus,     computerCpus, (runtime / "tavlo" / "camera").string(),
                runtime, serviceTraces, camera->pid()};
    for (int i = 0; i < 100 && !std::filesystem::exists(setup.socketPath); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::printf("glass-to-glass on loopback, noisy pattern, four processes, %.0f s per preset; phone on "
                "processors %s, receiver, camera service and viewer on %s\n",
                seconds, phoneCpus.empty() ? "any" : phoneCpus.c_str(),
                computerCpus.empty() ? "any" : computerCpus.c_str());
    const Preset presets[] = {
        {"720p60", Quality::hd720, "hd720", true, true, 1.2},
        {"1080p30", Quality::automatic, "automatic", false, false, 1.1},
        {"4K30", Quality::uhd4k, "uhd4k", true, false, 1.1},
    };
    bench::Goals goals;
    for (const Preset& preset : presets)
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), preset.name) != chosen.end())
            run(preset, setup, goals);
    camera->stop();
    std::filesystem::remove_all(runtime);
    return goals.finish();
}
