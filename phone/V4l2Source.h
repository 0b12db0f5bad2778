#pragma once

#include "phone/CaptureSource.h"

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tavlo {

// A V4L2 webcam (/dev/videoN), read with streaming I/O and scaled to the output size. Takes the camera's
// YUYV, I420 or NV12 pictures as they are and decodes MJPEG ones.
class V4l2Source : public CaptureSource {
public:
    // Throws Error<CaptureFailure> when there is no camera at `path` or it cannot stream.
    V4l2Source(const std::string& path, int width, int height, int fps);
    ~V4l2Source() override;
    V4l2Source(const V4l2Source&) = delete;
    V4l2Source& operator=(const V4l2Source&) = delete;

    std::optional<double> capture(YuvPicture& picture) override;
    std::string describe() const override;

private:
    struct Mapping {
        void* start;
        size_t length;
    };
    void release();
    bool convert(const uint8_t* data, size_t size, YuvPicture& picture);

    std::string path_;
    int fd_ = -1;
    uint32_t pixelFormat_ = 0;
    int width_ = 0, height_ = 0, fps_;
    std::vector<Mapping> buffers_;
    bool streaming_ = false;
    SwsContext* scaler_ = nullptr;
    AVCodecContext* jpeg_ = nullptr; // only for MJPEG cameras
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace tavlo
