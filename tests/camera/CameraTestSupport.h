#pragma once

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ViewerFrame.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavlo::test {

// A private runtime directory, removed with everything in it at the end.
class TemporaryRuntime {
public:
    TemporaryRuntime();
    ~TemporaryRuntime();
    const std::string& path() const { return path_; }
    std::string socketPath() const { return path_ + "/tavlo/camera"; }

private:
    std::string path_;
};

// A real tavlo-camera process serving in its own runtime directory.
class ServiceProcess {
public:
    explicit ServiceProcess(const TemporaryRuntime& runtime);
    ~ServiceProcess();
    // SIGTERM, then the exit status (-1 when it had to be killed or did not exit normally).
    int stop();
    // stop(), then a new service in the same runtime directory; the old one's status.
    int restart();
    pid_t pid() const { return pid_; }

private:
    void start();

    std::string runtime_;
    pid_t pid_ = -1;
};

// The camera's objects as the object interface lists them.
struct CameraIds {
    uint32_t device = 0;
    uint32_t source = 0;
    uint32_t sink = 0;
};
CameraIds findCamera(ObjectClient& client);

using Bgra = std::array<uint8_t, 4>;

// A colour in the camera's BT.709 video-range samples (Y, Cb, Cr), and back.
std::array<uint8_t, 3> yuvOf(Bgra colour);
Bgra bgraOf(uint8_t y, uint8_t cb, uint8_t cr);
// What a picture of `colour` shows once it went through the camera's samples.
inline Bgra shown(Bgra colour) {
    auto yuv = yuvOf(colour);
    return bgraOf(yuv[0], yuv[1], yuv[2]);
}

// A 1920 × 1080 (or other size) picture of one colour.
std::shared_ptr<PixelBuffer> solidPicture(Bgra colour, int width = 1920, int height = 1080);
// The colour at (x, y), read back to RGB (alpha 255).
Bgra pixelAt(const ViewerFrame& frame, int x, int y);
bool near(Bgra a, Bgra b, int tolerance);

// The idle picture's gradient colours at its first and last rows.
inline constexpr Bgra idleTop{42, 28, 22, 255};
inline constexpr Bgra idleBottom{14, 10, 8, 255};
bool looksIdle(const ViewerFrame& frame);

// Next frame within `timeout`, skipping none; fails the test through an exception when none comes.
ViewerFrame frameWithin(ObjectClient& viewer, double timeout);

// A viewer of the source stream, already started.
std::unique_ptr<ObjectClient> startViewer(const std::string& socketPath);

// The object interface with every call counted, and answers that a test may rewrite.
class CountingObjects : public CameraObjects {
public:
    explicit CountingObjects(std::shared_ptr<ObjectClient> real) : real_(std::move(real)) {}

    std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) override;
    std::shared_ptr<SinkQueue> copyBufferQueue(uint32_t stream) override;
    bool startStream(uint32_t device, uint32_t stream) override;
    bool stopStream(uint32_t device, uint32_t stream) override;

    ObjectClient& real() { return *real_; }
    int calls() const { return calls_; }

    // Rewrites a property's answer; unset: the real answer.
    std::function<std::optional<Bytes>(uint32_t object, uint32_t selector, std::optional<Bytes> answer)>
        rewrite;
    // Says the stream started without starting it.
    bool pretendToStart = false;

private:
    std::shared_ptr<ObjectClient> real_;
    std::atomic<int> calls_{0};
};

} // namespace tavlo::test
