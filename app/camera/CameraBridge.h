#pragma once

#include "app/camera/CameraObjects.h"
#include "camera-extension/interface/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavlo {

class PixelBuffer;
class SinkQueue;

// The application's end of the frame channel into the virtual camera. It finds the device "Phone
// Webcam" through the camera's object interface, takes its last stream as the sink, copies and starts
// the sink's buffer queue, and turns each decoded picture into an entry of that queue, or drops it.
// Every failure is silent: attach() says false, enqueue drops the frame. enqueue never waits.
class CameraBridge {
public:
    static constexpr const char* cameraName = "Phone Webcam";

    CameraBridge();
    explicit CameraBridge(std::shared_ptr<CameraObjects> objects);
    ~CameraBridge();
    CameraBridge(const CameraBridge&) = delete;
    CameraBridge& operator=(const CameraBridge&) = delete;

    // True when attached, also when it already was.
    bool attach();
    void detach();
    // One decoded picture with its presentation time in seconds; never waits.
    void enqueue(std::shared_ptr<PixelBuffer> image, double time);

private:
    static std::vector<uint32_t> objectList(CameraObjects& objects, uint32_t object, uint32_t selector);

    std::mutex lock_;     // serialises every operation; the object interface's own locks nest inside
    uint32_t device_ = 0; // guarded by lock_; 0 until the first attach
    uint32_t sink_ = 0;   // guarded by lock_
    std::shared_ptr<SinkQueue> queue_;  // guarded by lock_: present while attached
    std::optional<VideoFormat> format_; // guarded by lock_: from the first frame after attaching
    bool started_ = false;              // guarded by lock_
    const std::shared_ptr<CameraObjects> objects_;
};

} // namespace tavlo
