// The PipeWire camera's costs at 1080p30, beside the loopback output's in the same run: CPU per frame of
// the output's threads (and of the PipeWire daemon), and the time from a picture entering the camera's
// source stream, as the sink path republishes it, to a PipeWire reader's process callback holding it,
// median and p95, for each layout a reader can ask for. Starts a private D-Bus, PipeWire and
// WirePlumber; prints the figures and exits non-zero when the session cannot start. "output" is the CPU
// of the output's thread and of PipeWire's data loop in this process; "reader" the reader's own.
//
//   bench_pipewire [frames per layout, default 150]
#include "TavloCore/Thread.h"
#include "TavloCore/video/PixelBuffer.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/ChildReaper.h"
#include "bench/support/Goals.h"
#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"
#include "camera-extension/SampleBuffer.h"
#include "camera-extension/Surface.h"
#include "camera-extension/YuyvConverter.h"
#include "camera-extension/interface/HostTime.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/pipewire/PictureLayout.h"
#include "camera-extension/pipewire/PipeWireOutput.h"
#include "camera-extension/pipewire/SurfacePlanes.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int width = 1920, height = 1080;

// A private session bus, PipeWire and WirePlumber in a folder of their own; this process's environment
// points at them.
class Session {
public:
    Session() {
        // Named after this process, so that what is left when the bench is killed is removed after it.
        std::string pattern = "/tmp/tavlo-pipewire-bench-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        root_ = pattern;
        for (const char* dir : {"run", "config", "state", "home"})
            fs::create_directories(root_ / dir);
        chmod((root_ / "run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("PIPEWIRE_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "bus").string()).c_str(), 1);
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=unix:path=" + (root_ / "bus").string()});
        waitFor(root_ / "bus");
        pipewire_ = spawn({"pipewire"});
        waitFor(root_ / "run" / "pipewire-0");
        spawn({"wireplumber"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // WirePlumber's start
    }
    ~Session() {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    pid_t pipewire() const { return pipewire_; }

private:
    pid_t spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error(std::string("cannot start ") + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        children_.push_back(pid);
        return pid;
    }
    static void waitFor(const fs::path& path) {
        for (int i = 0; i < 250 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(path))
            throw std::runtime_error("no " + path.string());
    }

    fs::path root_;
    std::vector<pid_t> children_;
    pid_t pipewire_ = -1;
};

// Nanoseconds on a CPU so far, from the scheduler's own account.
uint64_t cpuNs(const std::string& schedstat) {
    std::ifstream file(schedstat);
    uint64_t ns = 0;
    file >> ns;
    return ns;
}

// The threads of process `pid` whose name starts with `prefix`.
std::vector<std::string> threadsNamed(const std::string& pid, const std::string& prefix) {
    std::vector<std::string> found;
    for (auto& task : fs::directory_iterator("/proc/" + pid + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0)
            found.push_back((task.path() / "schedstat").string());
    }
    return found;
}

uint64_t cpuOf(const std::vector<std::string>& threads) {
    uint64_t total = 0;
    for (auto& t : threads)
        total += cpuNs(t);
    return total;
}

// The stream the output watches, standing for the camera's source stream without its device.
class BareSource : public ExtensionStreamSource {
public:
    std::vector<ExtensionStreamFormat> formats() const override { return {}; }
    ExtensionPropertySet availableProperties() const override { return {}; }
    ExtensionProperties streamProperties(const ExtensionPropertySet&) const override { return {}; }
    void setStreamProperties(const ExtensionProperties&) override {}
    bool authorizedToStartStream(const std::shared_ptr<ExtensionClient>&) override { return true; }
    void startStream() override { ++viewers; }
    void stopStream() override { --viewers; }
    std::atomic<int> viewers{0};
};

// A PipeWire video application: reads the camera in one layout and notes, per picture, how long ago
// the camera sent it.
class Reader {
public:
    explicit Reader(uint32_t format) {
        loop_ = pw_thread_loop_new("bench-reader", nullptr);
        pw_thread_loop_lock(loop_);
        pw_thread_loop_start(loop_);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* data) { static_cast<Reader*>(data)->process(); };
            e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
                if (id == SPA_PARAM_Format && param)
                    static_cast<Reader*>(data)->askForTimes();
            };
            return e;
        }();
        stream_ = pw_stream_new_simple(
            pw_thread_loop_get_loop(loop_), "bench reader",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                              "Camera", PW_KEY_TARGET_OBJECT, PipeWireOutput::nodeName, nullptr),
            &events, this);
        uint8_t space[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
        spa_rectangle size{width, height};
        spa_fraction rate{30, 1};
        const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                          1);
        pw_thread_loop_unlock(loop_);
    }
    ~Reader() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    std::vector<double> latenciesMs() {
        std::lock_guard guard(lock_);
        return latenciesMs_;
    }
    size_t count() {
        std::lock_guard guard(lock_);
        return latenciesMs_.size();
    }
    void clear() {
        std::lock_guard guard(lock_);
        latenciesMs_.clear();
    }

private:
    // The pictures' header, with the time the camera sent each.
    void askForTimes() {
        uint8_t space[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
        const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))))};
        pw_stream_update_params(stream_, params, 1);
    }

    void process() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer)
            return;
        uint64_t now = HostTime::now();
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && buffer->buffer->datas[0].chunk->size > 0) {
            std::lock_guard guard(lock_);
            latenciesMs_.push_back(double(now - uint64_t(header->pts)) / 1e6);
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    pw_thread_loop* loop_;
    pw_stream* stream_;
    std::mutex lock_;
    std::vector<double> latenciesMs_; // guarded by lock_
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Frames into the stream at 30 per second, as the camera's queue republishes them.
void feed(ExtensionStream& stream, const SampleBuffer& sample, int frames) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        stream.send(sample, false, HostTime::now());
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
    }
}

} // namespace

int main(int argc, char** argv) {
    double framesOption = 150;
    bench::BenchOptions options("bench_pipewire",
                                "The PipeWire camera against a private PipeWire: CPU per frame "
                                "and sink-to-reader latency in three layouts.");
    options.leadingNumber("FRAMES", framesOption, 30, 100000, "frames fed per layout");
    options.parseOrExit(argc, argv);
    const int frames = int(framesOption);
    bench::ChildReaper::start();
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_pipewire: nothing measured, no PipeWire session: %s\n", error.what());
        return bench::Goals::noSampleStatus;
    }
    pw_init(nullptr, nullptr);

    // A phone's picture as it reaches the camera: a decoded I420 picture in shared memory.
    auto picture = std::make_shared<PixelBuffer>(width, height);
    for (int plane = 0; plane < PixelBuffer::planeCount; ++plane)
        for (int y = 0; y < picture->planeHeight(plane); ++y)
            for (int x = 0; x < picture->planeWidth(plane); ++x)
                picture->plane(plane)[size_t(y) * size_t(picture->planeStride(plane)) + size_t(x)] =
                    uint8_t(x * 7 + y * 3 + plane * 50);
    auto surface = Surface::of(picture);
    auto format = VideoFormat::forImage(surface->pixelFormat(), width, height);
    auto sample = SampleBuffer::forImage(surface, *format, MediaTime{1, 30}, 0);

    // The same picture's work on its way to the loopback device (no device here: its repack alone), and
    // the PipeWire output's repack into YUY2 on its own.
    YuyvConverter loopback(width, height);
    std::vector<uint8_t> yuyv(size_t(width) * height * 2);
    std::vector<uint8_t> packed(size_t(width) * height * 2);
    PictureLayout yuy2(PictureLayout::Kind::yuy2, width, height);
    auto time = [&](auto work) {
        work();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 60; ++i)
            work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
               60;
    };
    I420Planes planes = *SurfacePlanes::of(*surface);
    double loopbackMs = time([&] { loopback.convert(planes.data, planes.stride, yuyv.data(), width * 2); });
    double repackMs = time([&] { yuy2.write(planes, packed.data()); });
    BareSource source;
    ExtensionStream stream("Phone Webcam Video", Uuid{}, ExtensionStream::Direction::source,
                           ExtensionStream::ClockType::hostTime, source);
    PipeWireOutput output(stream, "Phone Webcam");

    std::printf("PipeWire camera at 1920 x 1080, 30 fps, %d frames per layout\n", frames);
    std::printf("%-6s %12s %12s %12s %12s %12s %8s\n", "layout", "output ms/f", "reader ms/f", "daemon ms/f",
                "latency p50", "latency p95", "frames");
    struct Case {
        const char* name;
        uint32_t format;
    } cases[] = {
        {"I420", SPA_VIDEO_FORMAT_I420}, {"NV12", SPA_VIDEO_FORMAT_NV12}, {"YUY2", SPA_VIDEO_FORMAT_YUY2}};
    bench::Goals goals;
    std::vector<std::string> verdicts; // printed after the table
    for (const Case& c : cases) {
        Reader reader(c.format);
        for (int i = 0; i < 100 && source.viewers == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (source.viewers == 0) {
            goals.recordNoSample();
            verdicts.push_back(std::string(c.name) + ": the reader never started streaming: " +
                               bench::Goals::word(bench::Goals::Outcome::noSample));
            continue;
        }
        feed(stream, *sample, 15); // warm: buffers mapped, first pictures through
        reader.clear();
        // PipeWire's data loop thread takes its name from the output's thread that made it.
        auto outputThreads = threadsNamed("self", "webcam-pipewire");
        auto readerThreads = threadsNamed("self", "bench-reader");
        auto daemon = threadsNamed(std::to_string(session->pipewire()), "");
        uint64_t outputBefore = cpuOf(outputThreads), readerBefore = cpuOf(readerThreads),
                 daemonBefore = cpuOf(daemon);
        feed(stream, *sample, frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double perFrame = 1e6 * frames;
        double outputMs = double(cpuOf(outputThreads) - outputBefore) / perFrame;
        double readerMs = double(cpuOf(readerThreads) - readerBefore) / perFrame;
        double daemonMs = double(cpuOf(daemon) - daemonBefore) / perFrame;
        auto latencies = reader.latenciesMs();
        double p50 = percentile(latencies, 0.5), p95 = percentile(latencies, 0.95);
        std::printf("%-6s %12.3f %12.3f %12.3f %12.3f %12.3f %8zu\n", c.name, outputMs, readerMs, daemonMs,
                    p50, p95, latencies.size());
        // Half the frames fed reaching the reader, or the figures rest on too little.
        using Direction = bench::Goals::Direction;
        const size_t fewest = size_t(frames) / 2;
        char line[160];
        auto verdict = goals.record(outputMs, Direction::atMost, 1.0, latencies.size(), fewest);
        std::snprintf(line, sizeof line, "%s: output %.3f ms per frame (goal at most 1 ms) ratio %.2f: %s",
                      c.name, outputMs, outputMs / 1.0, bench::Goals::word(verdict));
        verdicts.push_back(line);
        verdict = goals.record(p50, Direction::atMost, 2.0, latencies.size(), fewest);
        std::snprintf(line, sizeof line,
                      "%s: sink to reader median %.3f ms (goal at most 2 ms) ratio %.2f: %s", c.name, p50,
                      p50 / 2.0, bench::Goals::word(verdict));
        verdicts.push_back(line);
    }

    std::printf("loopback output, its repack per frame (no device on this machine): %.3f ms\n", loopbackMs);
    std::printf("PipeWire output, its YUY2 repack alone: %.3f ms\n", repackMs);
    std::printf("goals (judged on at least %d frames at the reader):\n", frames / 2);
    for (const std::string& line : verdicts)
        std::printf("  %s\n", line.c_str());
    pw_deinit();
    return goals.finish();
}
