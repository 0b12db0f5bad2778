/*
 * Captures pictures from a V4L2 device through buffers shared with the driver, and converts each
 * to the I420 picture the caller supplies. The constructor negotiates format and size, maps the
 * buffers, queues them and starts streaming; a refusal on the way frees what exists and throws.
 * capture() then waits for a filled buffer, has convert() decode or scale it, and gives the buffer
 * back to the driver. convert() reuses the scaler and decoder kept in the object, so one capture
 * must end before the next begins.
 */
#include "phone/V4l2Source.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Error.h"
#include "phone/CaptureFailure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavlo {

namespace {

constexpr int bufferCount = 4;
// A camera that delivers nothing for this long ends the capture.
constexpr int frameTimeoutMs = 2000;

// Repeats a call that a signal interrupted, so that callers see only real errors.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The formats we take, best first, with the matching FFmpeg pixel format (none for MJPEG).
struct Format {
    uint32_t fourcc;
    AVPixelFormat pixels;
};
constexpr Format accepted[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {V4L2_PIX_FMT_MJPEG, AV_PIX_FMT_NONE},
};

// The first character sits in the lowest byte: 0x56595559 reads "YUYV".
std::string fourccText(uint32_t f) {
    return {char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF), char((f >> 24) & 0xFF)};
}

} // namespace

V4l2Source::V4l2Source(const std::string& path, int width, int height, int fps) : path_(path), fps_(fps) {
    // Non-blocking, so that taking a buffer can never hang; the waiting is left to poll(), which
    // has a timeout.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, before another call can change errno.
        int error = errno;
        fail(error == ENOENT                     ? CaptureFailure::noCamera
             : error == EACCES || error == EPERM ? CaptureFailure::cameraNotAllowed
             : error == EBUSY                    ? CaptureFailure::cameraBusy
                                                 : CaptureFailure::cameraUnopenable);
    }
    auto refuse = [&](CaptureFailure failure) {
        release(); // the constructor does not finish, so no destructor will run
        fail(failure);
    };

    v4l2_capability caps{};
    if (xioctl(fd_, VIDIOC_QUERYCAP, &caps) < 0)
        refuse(CaptureFailure::notAVideoDevice);
    // capabilities covers the whole physical device, which may have several nodes; device_caps
    // describes just the node opened, but is filled in only when the flag says so.
    uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(deviceCaps & V4L2_CAP_VIDEO_CAPTURE))
        refuse(CaptureFailure::notACaptureDevice);
    if (!(deviceCaps & V4L2_CAP_STREAMING))
        refuse(CaptureFailure::noStreaming);

    std::vector<uint32_t> offered;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver refuses the first index past its list, which ends the loop.
    for (; xioctl(fd_, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
        offered.push_back(desc.pixelformat);
    // The order of `accepted` decides, not the camera's: one that offers MJPEG and then NV12 is
    // used with NV12, which needs no decoding.
    for (const Format& f : accepted)
        if (std::find(offered.begin(), offered.end(), f.fourcc) != offered.end()) {
            pixelFormat_ = f.fourcc;
            break;
        }
    if (!pixelFormat_)
        refuse(CaptureFailure::noUsableFormat);

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = pixelFormat_;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0)
        refuse(CaptureFailure::formatRefused);
    // The driver may change the request instead of refusing it, and writes back what it chose.
    // Asked for 1920x1080, it may settle on 1280x720; convert() then reads 1280x720 and scales to
    // the picture.
    pixelFormat_ = format.fmt.pix.pixelformat;
    width_ = int(format.fmt.pix.width);
    height_ = int(format.fmt.pix.height);

    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rate.parm.capture.timeperframe = {1, uint32_t(fps)};
    xioctl(fd_, VIDIOC_S_PARM, &rate); // a camera that keeps its own rate is still usable

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        refuse(CaptureFailure::noBuffers);
    // The driver may grant another number of buffers than was asked for, so its count is the one
    // that holds.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0)
            refuse(CaptureFailure::buffersUnusable);
        void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
        if (start == MAP_FAILED)
            refuse(CaptureFailure::buffersUnusable);
        // Recorded before the next call that can fail, so that release() also unmaps this one.
        buffers_.push_back({start, buffer.length});
        if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0)
            refuse(CaptureFailure::buffersUnusable);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
        refuse(CaptureFailure::cameraWouldNotStart);
    streaming_ = true;

    if (pixelFormat_ == V4L2_PIX_FMT_MJPEG) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        jpeg_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!jpeg_ || avcodec_open2(jpeg_, codec, nullptr) < 0)
            refuse(CaptureFailure::mjpegUnsupported);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
}

V4l2Source::~V4l2Source() {
    release();
}

// Also runs on a half-built object, so each part is freed only if it exists or by a call that
// accepts null, and is then reset. Streaming stops first, while the descriptor is open and the
// buffers are still mapped.
void V4l2Source::release() {
    if (streaming_) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Mapping& m : buffers_)
        munmap(m.start, m.length);
    buffers_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    sws_freeContext(scaler_);
    // Unlike the FFmpeg calls below, which take the pointer's address and null it, sws_freeContext
    // leaves that to the caller.
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&jpeg_);
}

// Returns false when the data cannot give a whole picture; capture() then goes on to the next
// buffer.
bool V4l2Source::convert(const uint8_t* data, size_t size, YuvPicture& picture) {
    uint8_t* planes[4] = {picture.plane(0), picture.plane(1), picture.plane(2), nullptr};
    int strides[4] = {picture.stride(0), picture.stride(1), picture.stride(2), 0};
    if (jpeg_) {
        // The packet only borrows the driver's memory, so the buffer must not be queued again
        // before the decoder is done.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = int(size);
        if (avcodec_send_packet(jpeg_, packet_) < 0 || avcodec_receive_frame(jpeg_, frame_) < 0)
            return false; // a damaged picture: skip it
        // Size and pixel format come from the decoded frame, not from what the driver announced.
        // The context is reused while these stay the same and replaced when they change, hence the
        // assignment.
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                       picture.width(), picture.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                       nullptr, nullptr, nullptr);
        if (!scaler_)
            return false;
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        return true;
    }
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    for (const Format& f : accepted)
        if (f.fourcc == pixelFormat_)
            pixels = f.pixels;
    const uint8_t* source[4] = {data, nullptr, nullptr, nullptr};
    int sourceStrides[4] = {0, 0, 0, 0};
    if (pixels == AV_PIX_FMT_YUYV422) {
        // Two bytes per pixel: a 640x480 picture has rows of 1280 bytes and needs 614400 in all. A
        // shorter buffer is refused before the scaler could read past its data.
        sourceStrides[0] = width_ * 2;
        if (size < size_t(width_) * size_t(height_) * 2)
            return false;
    } else {
        // Luma is followed by chroma of half its size. At 640x480 luma takes 307200 bytes and the
        // whole 460800. NV12 has one plane of interleaved U and V from 307200 on, with rows of
        // 640; I420 has U at 307200 and V at 384000, with rows of 320.
        size_t lumaSize = size_t(width_) * size_t(height_);
        if (size < lumaSize * 3 / 2)
            return false;
        sourceStrides[0] = width_;
        source[1] = data + lumaSize;
        if (pixels == AV_PIX_FMT_NV12) {
            sourceStrides[1] = width_;
        } else {
            sourceStrides[1] = sourceStrides[2] = width_ / 2;
            source[2] = data + lumaSize + lumaSize / 4;
        }
    }
    scaler_ = sws_getCachedContext(scaler_, width_, height_, pixels, picture.width(), picture.height(),
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
        return false;
    sws_scale(scaler_, source, sourceStrides, 0, height_, planes, strides);
    return true;
}

// Loops until a picture converts, and returns its capture time. Each round has its own timeout, so
// a run of damaged pictures does not end the capture, while a silent camera does.
std::optional<double> V4l2Source::capture(YuvPicture& picture) {
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, frameTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (entry.revents & (POLLERR | POLLHUP)))
            return std::nullopt; // the camera stopped sending or went away
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
            // No buffer was ready after all, so wait again.
            if (errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        // The driver stamps the buffer on the monotonic clock; move that moment to the wall clock.
        double stamp = double(buffer.timestamp.tv_sec) + double(buffer.timestamp.tv_usec) / 1e6;
        // A buffer stamped 0.04 s ago gives a capture time 0.04 s before now. A missing stamp, or
        // an age that is negative or a second or more, counts as age 0, so a driver with another
        // clock cannot shift the time far.
        double age = stamp > 0 ? monotonicNow() - stamp : 0;
        double captured = wallClockNow() - (age > 0 && age < 1 ? age : 0);
        bool ok =
            buffer.index < buffers_.size() &&
            convert(static_cast<const uint8_t*>(buffers_[buffer.index].start), buffer.bytesused, picture);
        // Comes after convert(), which reads the mapped memory, and also for a picture that
        // failed, or the driver would run out of buffers.
        xioctl(fd_, VIDIOC_QBUF, &buffer);
        if (ok)
            return captured;
    }
}

std::string V4l2Source::describe() const {
    // The size is the one the driver settled on; the rate is only the one asked for, hence "up
    // to".
    return "camera " + path_ + " " + std::to_string(width_) + "x" + std::to_string(height_) + " " +
           fourccText(pixelFormat_) + " at up to " + std::to_string(fps_) + " fps";
}

} // namespace tavlo
