#pragma once

#include "camera-extension/Surface.h"
#include "camera-extension/YuyvConverter.h"
#include "camera-extension/interface/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavlo {

// A v4l2loopback device, the webcam that every video application on the computer sees. Frames are
// written as YUYV 1920 × 1080 at 30 frames per second with streaming I/O (memory-mapped buffers):
// v4l2loopback 0.12 leaves a device unusable for the next producer after one that used write().
// With exclusive_caps=1 readers see a capture device only while a producer streams. Used by one
// thread only, the loopback output's.
class LoopbackDevice {
public:
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr int framesPerSecond = 30;
    static constexpr unsigned bufferCount = 4;

    // The first device whose card label is `label` that takes output, set up for frames; none when no
    // such device exists or it cannot be set up. The devices are looked up in `sysRoot`/class/video4linux
    // and opened in `devRoot`.
    static std::unique_ptr<LoopbackDevice> open(const std::string& label, const std::string& sysRoot = "/sys",
                                                const std::string& devRoot = "/dev");
    ~LoopbackDevice();
    LoopbackDevice(const LoopbackDevice&) = delete;
    LoopbackDevice& operator=(const LoopbackDevice&) = delete;

    enum class Written {
        written,
        dropped, // no free buffer now, or not a picture of the device's size
        failed,  // the device went away or stopped working
    };
    Written write(const Surface& picture, uint64_t hostTimeNs);

    const std::string& path() const { return path_; }

private:
    struct Buffer {
        uint8_t* data = nullptr;
        size_t length = 0;
    };

    LoopbackDevice(UniqueFd fd, std::string path);
    bool setUp();

    UniqueFd fd_;
    std::string path_;
    std::vector<Buffer> buffers_;
    std::vector<unsigned> free_; // buffers not queued to the driver
    unsigned bytesPerLine_ = 0;
    unsigned frameBytes_ = 0; // one picture: bytes per line × height
    bool streaming_ = false;
    std::unique_ptr<YuyvConverter> converter_;
};

} // namespace tavlo
