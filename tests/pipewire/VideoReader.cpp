/*
 * Runs a GStreamer pipeline as a child process and turns its byte stream into time-stamped frames
 * holding a few sampled colours. The constructor spawns the child with its standard output on a
 * pipe and starts a thread in read(), which cuts the stream into pictures of frameSize() bytes and
 * samples them with rgbAt(). That thread updates frames_ and ended_ under lock_ and signals
 * changed_; the waiting and counting methods take the same lock. The destructor kills the child
 * first, which ends the stream and lets the thread finish.
 */
#include "VideoReader.h"

#include "TavloCore/Clock.h"
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavlo::test {

namespace {

// Must match the width and height in the pipeline's caps below: the stream has no headers, so
// picture boundaries are found by size alone.
constexpr int width = 1920, height = 1080;

// YUY2 takes 2 bytes a pixel, 4,147,200 in all; the two 4:2:0 layouts take one and a half,
// 3,110,400.
size_t frameSize(VideoReader::Layout layout) {
    return layout == VideoReader::Layout::yuy2 ? size_t(width) * height * 2 : size_t(width) * height * 3 / 2;
}

const char* formatName(VideoReader::Layout layout) {
    switch (layout) {
    case VideoReader::Layout::i420:
        return "I420";
    case VideoReader::Layout::nv12:
        return "NV12";
    case VideoReader::Layout::yuy2:
        return "YUY2";
    }
    return "";
}

// Expects a whole picture without row padding. Chroma is shared by 2x2 pixels in I420 and NV12,
// and by 2 pixels side by side in YUY2.
Rgb rgbAt(const uint8_t* picture, VideoReader::Layout layout, int x, int y) {
    const size_t pixels = size_t(width) * height;
    int luma, u, v;
    switch (layout) {
    case VideoReader::Layout::i420:
        luma = picture[size_t(y) * width + x];
        // The U plane follows the luma, and V follows U at 5/4 of the pixel count. For (1820,
        // 1000), U is at 2,073,600 + 500 * 960 + 910 = 2,554,510.
        u = picture[pixels + size_t(y / 2) * (width / 2) + x / 2];
        v = picture[pixels * 5 / 4 + size_t(y / 2) * (width / 2) + x / 2];
        break;
    case VideoReader::Layout::nv12:
        luma = picture[size_t(y) * width + x];
        // U and V alternate in one plane, so a chroma row is as wide as a luma row and x is
        // rounded down to an even offset.
        u = picture[pixels + size_t(y / 2) * width + (x / 2) * 2];
        v = picture[pixels + size_t(y / 2) * width + (x / 2) * 2 + 1];
        break;
    case VideoReader::Layout::yuy2:
    default: {
        // Four bytes, Y0 U Y1 V, carry two pixels; an odd x takes the second luma, at byte 2.
        const uint8_t* pair = picture + size_t(y) * width * 2 + size_t(x / 2) * 4;
        luma = pair[(x % 2) * 2];
        u = pair[1];
        v = pair[3];
        break;
    }
    }
    // Video range puts black at luma 16 and white at 235: 1.164 * 219 is 254.9, which rounds to
    // 255. Values outside 0 to 255 are clamped.
    double c = 1.164 * (luma - 16), d = u - 128, e = v - 128;
    auto clip = [](double value) { return std::clamp(int(value + 0.5), 0, 255); };
    return {clip(c + 1.793 * e), clip(c - 0.213 * d - 0.533 * e), clip(c + 2.112 * d)};
}

} // namespace

bool near(Rgb a, Rgb b, int tolerance) {
    // The tolerance is per channel and inclusive: with 10, a 32 matches a 22 and a 33 does not.
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

bool VideoReader::Frame::idle() const {
    // The idle picture's gradient: (22, 28, 42) at the top, (8, 10, 14) at the bottom.
    return near(rgb[4], {22, 28, 42}, 10) && near(rgb[5], {8, 10, 14}, 10);
}

VideoReader::VideoReader(const std::map<std::string, std::string>& environment, Layout layout)
    : layout_(layout) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    char pattern[] = "/tmp/tavlo-reader-XXXXXX";
    int logFd = mkstemp(pattern);
    if (logFd < 0)
        throw std::runtime_error("mkstemp failed");
    log_ = pattern;
    std::vector<std::string> env = environmentWith(environment);
    // Standard output carries the pictures, so -q keeps gst-launch's progress text out of it. With
    // sync=false the sink passes each picture on at once and does not wait for its clock time, so
    // arrival times show the real delivery.
    std::vector<std::string> args{"gst-launch-1.0",
                                  "-q",
                                  "pipewiresrc",
                                  "target-object=tavlo_phone_webcam",
                                  "!",
                                  std::string("video/x-raw,format=") + formatName(layout) +
                                      ",width=1920,height=1080",
                                  "!",
                                  "fdsink",
                                  "fd=1",
                                  "sync=false"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    int spawned = posix_spawnp(&pid_, "gst-launch-1.0", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not keep the write end, or read() would see no end of stream when the child
    // exits.
    close(out[1]);
    close(logFd);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start gst-launch-1.0");
    }
    pipe_ = out[0];
    // Started last, when pipe_ and the other members the thread uses are set.
    reader_ = std::thread([this] { read(); });
}

VideoReader::~VideoReader() {
    // SIGCONT wakes a child that was stopped through pid(). Its death closes the pipe's write end,
    // so the thread leaves read() and can be joined; pipe_ is closed only after that, because the
    // thread still reads from it.
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reader_.join();
    close(pipe_);
    unlink(log_.c_str());
}

void VideoReader::read() {
    std::vector<uint8_t> picture(frameSize(layout_));
    size_t filled = 0;
    for (;;) {
        // Asks for no more than the current picture still lacks, so one read never crosses into
        // the next picture. A picture usually takes many reads.
        ssize_t n = ::read(pipe_, picture.data() + filled, picture.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += size_t(n);
        if (filled < picture.size())
            continue;
        filled = 0;
        // The stamp is taken when the last byte is in. An unfinished picture at the end of the
        // stream is dropped.
        Frame frame{monotonicNow(), {}};
        for (size_t i = 0; i < spots.size(); ++i)
            frame.rgb[i] = rgbAt(picture.data(), layout_, spots[i][0], spots[i][1]);
        {
            std::lock_guard guard(lock_);
            frames_.push_back(frame);
        }
        changed_.notify_all();
    }
    {
        std::lock_guard guard(lock_);
        ended_ = true;
    }
    changed_.notify_all();
}

// Counts from the start of the stream, not from the call. The end of the stream also wakes the
// wait, so a dead reader gives false at once unless enough pictures had already come.
bool VideoReader::waitForFrames(size_t count, double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
        return frames_.size() >= count || ended_;
    }) && frames_.size() >= count;
}

std::vector<VideoReader::Frame> VideoReader::frames() {
    std::lock_guard guard(lock_);
    return frames_;
}

size_t VideoReader::countBetween(double from, double to) {
    std::lock_guard guard(lock_);
    // The half-open range lets adjoining intervals be added up without counting a picture twice.
    return size_t(std::count_if(frames_.begin(), frames_.end(),
                                [&](const Frame& f) { return f.arrived >= from && f.arrived < to; }));
}

bool VideoReader::ended() {
    std::lock_guard guard(lock_);
    return ended_;
}

std::string VideoReader::diagnostics() const {
    // Opens the log afresh by name, so it can be read while the child is still writing.
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace tavlo::test
