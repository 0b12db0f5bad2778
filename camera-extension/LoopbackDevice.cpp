/*
 * Finds a video output device by its card label and feeds it pictures through memory-mapped V4L2
 * buffers. open tries the candidates in turn and passes each to setUp, which fixes the format,
 * maps the buffers and makes the converter. write then takes a free buffer, or gets one back from
 * the driver, converts the picture straight into it and queues it. The destructor undoes the
 * streaming, the mappings and the buffers in reverse order.
 */
#include "camera-extension/LoopbackDevice.h"

#include "camera-extension/interface/ServiceError.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tavlo {

namespace {

// Repeats a request that a signal interrupted, so callers find only other errors in errno.
int control(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

LoopbackDevice::LoopbackDevice(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

std::unique_ptr<LoopbackDevice> LoopbackDevice::open(const std::string& label, const std::string& sysRoot,
                                                     const std::string& devRoot) {
    // With an error code passed in, a missing directory gives an empty loop instead of an
    // exception, and open returns none.
    std::error_code error;
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(sysRoot + "/class/video4linux", error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the choice between devices of the same
    // label repeatable. It is text order: video10 comes before video2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.find('/') != std::string::npos || name.rfind("video", 0) != 0)
            continue;
        std::ifstream file(sysRoot + "/class/video4linux/" + name + "/name");
        std::string cardName;
        if (!file || !std::getline(file, cardName) || trimmed(cardName) != label)
            continue;
        std::string path = devRoot + "/" + name;
        // O_NONBLOCK lets write find out at once that no buffer is ready instead of waiting for
        // one.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            continue;
        v4l2_capability capability{};
        if (control(fd.get(), VIDIOC_QUERYCAP, &capability) != 0)
            continue;
        // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
        // covers the whole device.
        uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                         : capability.capabilities;
        // The driver's field has a fixed size, so strnlen keeps the read inside it even without a
        // closing zero.
        std::string card(reinterpret_cast<const char*>(capability.card),
                         strnlen(reinterpret_cast<const char*>(capability.card), sizeof capability.card));
        if (card != label || !(caps & V4L2_CAP_VIDEO_OUTPUT) || !(caps & V4L2_CAP_STREAMING))
            continue;
        std::unique_ptr<LoopbackDevice> device(new LoopbackDevice(std::move(fd), path));
        // If this fails, the device is destroyed at the end of the turn, which unmaps what it had
        // mapped, and the next name is tried.
        if (device->setUp())
            return device;
    }
    return nullptr;
}

bool LoopbackDevice::setUp() {
    // The format goes before any streaming: readers learn it from the producer.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = width * 2;
    format.fmt.pix.sizeimage = width * height * 2;
    // The camera's colours, passed on unconverted: readers that look learn how to read them.
    format.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
    format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_709;
    format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    // A driver may accept the request yet put in other values, so what came back is compared with
    // what was asked for.
    if (control(fd_.get(), VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.width != unsigned(width) ||
        format.fmt.pix.height != unsigned(height) || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
        return false;
    // Rows may be padded by the driver. Unpadded, a row is 1920 × 2 = 3840 bytes and a picture
    // 3840 × 1080 = 4147200.
    bytesPerLine_ = std::max(format.fmt.pix.bytesperline, unsigned(width * 2));
    // Exactly one picture: the driver rounds its size image up to whole pages, and readers such as
    // ffmpeg drop a frame whose byte count is not the picture's.
    frameBytes_ = bytesPerLine_ * height;

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parameters.parm.output.timeperframe = {1, framesPerSecond};
    control(fd_.get(), VIDIOC_S_PARM, &parameters); // a rate the driver refuses is only advice lost

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another number of buffers than asked for and writes it into count,
    // which the loop below follows.
    if (control(fd_.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
        return false;
    for (unsigned i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        // In a buffer shorter than one picture the converter would write past the mapping.
        if (control(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0 || buffer.length < frameBytes_)
            return false;
        void* mapped =
            mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buffer.m.offset);
        if (mapped == MAP_FAILED)
            return false;
        // Position i here is the driver's index i, so write can use an index from the driver
        // directly.
        buffers_.push_back({static_cast<uint8_t*>(mapped), buffer.length});
        free_.push_back(i);
    }
    try {
        converter_ = std::make_unique<YuyvConverter>(width, height);
    } catch (const Error<ServiceError>&) {
        return false;
    }
    return true;
}

// Also runs after a setUp that stopped halfway, hence the checks of what was really done.
LoopbackDevice::~LoopbackDevice() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        control(fd_.get(), VIDIOC_STREAMOFF, &type);
    }
    for (Buffer& buffer : buffers_)
        munmap(buffer.data, buffer.length);
    if (!buffers_.empty()) {
        // The count stays zero, which asks the driver to free the buffers.
        v4l2_requestbuffers release{};
        release.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        release.memory = V4L2_MEMORY_MMAP;
        control(fd_.get(), VIDIOC_REQBUFS, &release);
    }
}

LoopbackDevice::Written LoopbackDevice::write(const Surface& picture, uint64_t hostTimeNs) {
    // The converter was made for exactly this size.
    if (picture.width() != width || picture.height() != height)
        return Written::dropped;
    // Buffers are asked back only when none is free: with four granted, the first four pictures
    // need no dequeuing.
    if (free_.empty()) {
        v4l2_buffer done{};
        done.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        done.memory = V4L2_MEMORY_MMAP;
        // EAGAIN means that the driver has no finished buffer yet, so this picture is given up and
        // the next may succeed.
        if (control(fd_.get(), VIDIOC_DQBUF, &done) != 0)
            return errno == EAGAIN ? Written::dropped : Written::failed;
        if (done.index >= buffers_.size())
            return Written::failed;
        free_.push_back(done.index);
    }
    // Only looked at here and removed after queueing succeeds, so a refused buffer stays on the
    // free list.
    unsigned index = free_.back();
    const uint8_t* planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
    const int strides[3] = {picture.planeStride(0), picture.planeStride(1), picture.planeStride(2)};
    converter_->convert(planes, strides, buffers_[index].data, int(bytesPerLine_));
    v4l2_buffer queued{};
    queued.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    queued.memory = V4L2_MEMORY_MMAP;
    queued.index = index;
    queued.bytesused = frameBytes_;
    queued.field = V4L2_FIELD_NONE;
    // Splits nanoseconds into seconds and whole microseconds: 2345678901 gives 2 and 345678, and
    // the last 901 ns are cut off.
    queued.timestamp.tv_sec = time_t(hostTimeNs / 1'000'000'000u);
    queued.timestamp.tv_usec = suseconds_t(hostTimeNs % 1'000'000'000u / 1000);
    if (control(fd_.get(), VIDIOC_QBUF, &queued) != 0)
        return Written::failed;
    free_.pop_back();
    // Streaming is switched on once, after the first picture has been queued.
    if (!streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (control(fd_.get(), VIDIOC_STREAMON, &type) != 0)
            return Written::failed;
        streaming_ = true;
    }
    return Written::written;
}

} // namespace tavlo
