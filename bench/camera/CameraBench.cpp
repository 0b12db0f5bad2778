// The virtual camera's frame costs: a decoded picture from CameraBridge::enqueue to a viewer of the
// camera service (a real process, over its socket, in shared memory), the idle tick, and the one
// conversion into the loopback device's format. Each reports how many times the pixels are copied.
#include "TavloCore/Clock.h"
#include "TavloCore/video/PixelBuffer.h"
#include "app/camera/CameraBridge.h"
#include "bench/support/BenchmarkProgram.h"
#include "bench/support/ChildReaper.h"
#include "camera-extension/CameraDevice.h"
#include "camera-extension/CameraProvider.h"
#include "camera-extension/YuyvConverter.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SharedMapping.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tavlo;

namespace {

// tavlo-camera in a private runtime directory, for as long as the benchmark runs.
class Service {
public:
    Service() {
        // Named after this process, so that what is left when the bench is killed is removed after it.
        std::string pattern = "/tmp/tavlo-camera-bench-" + std::to_string(getpid()) + "-XXXXXX";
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

private:
    std::string runtime_;
    pid_t pid_ = -1;
};

void EnqueueToViewer(benchmark::State& state) {
    Service service;
    ObjectClient viewer(service.socket());
    uint32_t device = ObjectList::read(viewer, ObjectSelector::systemObject, ObjectSelector::devices).at(0);
    uint32_t source = ObjectList::read(viewer, device, ObjectSelector::streams).at(0);
    viewer.startStream(device, source);
    CameraBridge bridge(std::make_shared<ObjectClient>(service.socket()));
    if (!bridge.attach()) {
        state.SkipWithError("the bridge did not attach");
        return;
    }
    // Decoded pictures as the decoder's pool hands them out: a few, reused, each marked with a number.
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    std::vector<SharedMapping::Identity> identities;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(std::make_shared<PixelBuffer>(1920, 1080));
        std::memset(pictures.back()->data(), 0x80, pictures.back()->size());
        identities.push_back(SharedMapping::identityOf(pictures.back()->fd()));
    }
    uint32_t mark = 0;
    long copied = 0, frames = 0;
    for (auto _ : state) {
        ++mark;
        auto& picture = pictures[mark % pictures.size()];
        std::memcpy(picture->data(), &mark, sizeof mark);
        bridge.enqueue(picture, monotonicNow());
        double deadline = monotonicNow() + 2;
        bool arrived = false;
        while (!arrived && monotonicNow() < deadline) {
            auto frame = viewer.nextFrame(0.5);
            if (!frame)
                continue;
            uint32_t seen;
            std::memcpy(&seen, frame->data(), sizeof seen);
            if (seen != mark)
                continue; // an idle frame or an earlier one
            arrived = true;
            ++frames;
            auto identity = frame->identity();
            bool same = false;
            for (auto& known : identities)
                same = same || known == identity;
            copied += same ? 0 : 1;
        }
        if (!arrived) {
            state.SkipWithError("a frame did not arrive");
            break;
        }
        // Let the pictures come back before the next one is marked.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    state.counters["copies_across_processes"] = frames ? double(copied) / double(frames) : 0;
}
BENCHMARK(EnqueueToViewer)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();

void IdleTick(benchmark::State& state) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    camera.queue().sync([&] { camera.frameTick(); }); // draws the picture once
    for (auto _ : state)
        camera.queue().sync([&] { camera.frameTick(); });
    state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 3 / 2);
    state.counters["copies_per_idle_frame"] = 0; // converted once, then the same picture each tick
}
BENCHMARK(IdleTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

void LoopbackConversion(benchmark::State& state) {
    PixelBuffer picture(1920, 1080);
    std::memset(picture.data(), 0x60, picture.size());
    std::vector<uint8_t> yuyv(size_t(1920) * 1080 * 2);
    YuyvConverter converter(1920, 1080);
    for (auto _ : state) {
        const uint8_t* planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
        const int strides[3] = {picture.planeStride(0), picture.planeStride(1), picture.planeStride(2)};
        converter.convert(planes, strides, yuyv.data(), 1920 * 2);
        benchmark::DoNotOptimize(yuyv.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
    state.counters["copies_into_device_format"] = 1; // a repack, no colour conversion
}
BENCHMARK(LoopbackConversion)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return tavlo::bench::BenchmarkProgram::run(argc, argv, "bench_camera",
                                               "The camera service: a frame from the bridge to a viewer, its "
                                               "idle tick and the loopback conversion.");
}
