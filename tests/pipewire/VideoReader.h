#pragma once

#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::test {

using Rgb = std::array<int, 3>;

// A video application reading "Phone Webcam" through PipeWire: GStreamer's pipewiresrc, asking for
// one layout, its raw pictures piped to this process. Each picture is stamped on arrival and a few of
// its pixels are turned back into RGB (BT.709, video range, as the camera's pictures are).
class VideoReader {
public:
    enum class Layout { i420, nv12, yuy2 };

    // Where pixels are read: the pattern's corners, then a spot near the top and one near the bottom
    // of the idle picture's gradient (clear of its text).
    static constexpr std::array<std::array<int, 2>, 6> spots{
        {{100, 200}, {1820, 200}, {100, 1000}, {1820, 1000}, {10, 5}, {10, 1074}}};

    struct Frame {
        double arrived; // monotonic seconds
        std::array<Rgb, spots.size()> rgb;
        bool idle() const;
    };

    VideoReader(const std::map<std::string, std::string>& environment, Layout layout);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Waits until `count` pictures have come, up to `seconds`.
    bool waitForFrames(size_t count, double seconds);
    std::vector<Frame> frames();
    // Pictures that arrived in [from, to).
    size_t countBetween(double from, double to);
    bool ended();
    pid_t pid() const { return pid_; }
    // GStreamer's own messages, for failure reports.
    std::string diagnostics() const;

private:
    void read();

    const Layout layout_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::string log_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> frames_; // guarded by lock_
    bool ended_ = false;        // guarded by lock_
};

bool near(Rgb a, Rgb b, int tolerance);

} // namespace tavlo::test
