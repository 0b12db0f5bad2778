// camera_vm_probe: the host-built helper of the loopback device check in the VM.
//
//   camera_vm_probe feed SECONDS       attaches CameraBridge and feeds one colour at 30 fps
//   camera_vm_probe idle COUNT         reads COUNT 1920x1080 YUYV frames from stdin: the idle picture?
//   camera_vm_probe fed COUNT          the same: the fed colour, at least in the later frames?
//   camera_vm_probe ramp COUNT         the same: the phone's brightness ramp, in display order (each
//                                      picture as bright as the last or brighter, but for new rounds)?
//
// Frames are read back as the device gives them (YUYV, BT.709 video range, no conversion on the way), so
// the samples are compared with the fed ones nearly exactly; the idle picture's with a tolerance.
#include "TavloCore/Clock.h"
#include "TavloCore/video/PixelBuffer.h"
#include "app/camera/CameraBridge.h"
#include "phone/RampSource.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo;

namespace {

constexpr int width = 1920, height = 1080;
using Yuv = std::array<int, 3>;
// R 120, G 200, B 40 in BT.709 video range.
constexpr Yuv fed{163, 66, 99};
// The idle picture's gradient at its top and bottom rows.
constexpr Yuv idleTop{40, 135, 125};
constexpr Yuv idleBottom{24, 130, 127};

// The Y, Cb, Cr samples of pixel (x, y) of a YUYV frame.
Yuv sampleAt(const std::vector<uint8_t>& frame, int x, int y) {
    const uint8_t* pair = frame.data() + size_t(y) * width * 2 + size_t(x / 2) * 4;
    return {pair[x % 2 ? 2 : 0], pair[1], pair[3]};
}

bool near(Yuv sample, Yuv colour, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(sample[size_t(i)] - colour[size_t(i)]) > tolerance)
            return false;
    return true;
}

int feed(double seconds) {
    CameraBridge bridge;
    double deadline = monotonicNow() + 20;
    while (!bridge.attach()) {
        if (monotonicNow() > deadline) {
            std::fprintf(stderr, "camera_vm_probe: the bridge did not attach\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    for (int i = 0; i < 3; ++i) {
        auto picture = std::make_shared<PixelBuffer>(width, height);
        for (int plane = 0; plane < PixelBuffer::planeCount; ++plane)
            for (int y = 0; y < picture->planeHeight(plane); ++y)
                std::memset(picture->plane(plane) + size_t(y) * size_t(picture->planeStride(plane)),
                            fed[size_t(plane)], size_t(picture->planeWidth(plane)));
        pictures.push_back(picture);
    }
    std::printf("feeding\n");
    std::fflush(stdout);
    double start = monotonicNow();
    for (int i = 0; monotonicNow() - start < seconds; ++i) {
        bridge.enqueue(pictures[i % pictures.size()], monotonicNow());
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(start + (i + 1) / 30.0))));
    }
    return 0;
}

int check(bool idle, int count) {
    std::vector<uint8_t> frame(size_t(width) * height * 2);
    int good = 0, read = 0;
    bool lastGood = false;
    for (; read < count; ++read) {
        if (std::fread(frame.data(), 1, frame.size(), stdin) != frame.size())
            break;
        Yuv centre = sampleAt(frame, width / 2, height / 2);
        Yuv top = sampleAt(frame, 8, 0);
        Yuv bottom = sampleAt(frame, width - 8, height - 1);
        bool ok;
        if (idle) {
            // The title's band has bright pixels.
            int brightest = 0;
            for (int y = 480; y < 545; ++y)
                for (int x = 600; x < 1320; x += 2)
                    brightest = std::max(brightest, sampleAt(frame, x, y)[0]);
            ok = near(top, idleTop, 6) && near(bottom, idleBottom, 6) && brightest > 200;
        } else {
            ok = near(centre, fed, 1) && near(top, fed, 1) && near(bottom, fed, 1);
        }
        good += ok;
        lastGood = ok;
        if (!ok && read < 3)
            std::fprintf(stderr, "frame %d: top %d %d %d, centre %d %d %d, bottom %d %d %d\n", read, top[0],
                         top[1], top[2], centre[0], centre[1], centre[2], bottom[0], bottom[1], bottom[2]);
    }
    std::printf("%d frames read, %d %s\n", read, good, idle ? "idle" : "fed");
    if (read < count)
        return 1;
    // The idle picture throughout; fed frames once they arrive (the first may still be idle ones).
    return idle ? (good == count ? 0 : 1) : (good >= count / 2 && lastGood ? 0 : 1);
}

// The mean luma of a 32 x 32 block around (x, y).
double blockLuma(const std::vector<uint8_t>& frame, int x, int y) {
    int sum = 0;
    for (int dy = -16; dy < 16; ++dy)
        for (int dx = -16; dx < 16; ++dx)
            sum += sampleAt(frame, x + dx, y + dy)[0];
    return sum / 1024.0;
}

// The phone's ramp is a flat grey picture a step brighter each time, shown at a low rate so that the
// reader sees every picture (some twice). In display order each picture read is as bright as the last
// (the same picture) or brighter, except where the ramp starts a new round: a drop of nearly the whole
// range. A picture out of order is a drop of a step or two.
int ramp(int count) {
    std::vector<uint8_t> frame(size_t(width) * height * 2);
    const double range = (RampSource::levels - 1) * RampSource::step;
    const double same = RampSource::step / 2.0;
    std::vector<double> levels;
    int read = 0, other = 0;
    const double started = monotonicNow();
    for (; read < count; ++read) {
        if (std::fread(frame.data(), 1, frame.size(), stdin) != frame.size())
            break;
        // A ramp picture is flat: its corners and centre alike, and grey.
        const int points[5][2] = {{width / 2, height / 2},
                                  {200, 150},
                                  {width - 200, 150},
                                  {200, height - 150},
                                  {width - 200, height - 150}};
        double centre = blockLuma(frame, points[0][0], points[0][1]);
        bool flat = true;
        for (auto& point : points) {
            Yuv sample = sampleAt(frame, point[0], point[1]);
            flat &= std::abs(blockLuma(frame, point[0], point[1]) - centre) < 3 &&
                    std::abs(sample[1] - 128) < 4 && std::abs(sample[2] - 128) < 4;
        }
        if (flat)
            levels.push_back(centre);
        else
            ++other; // the idle picture before the stream's first
    }
    int advances = 0, rounds = 0, backwards = 0;
    for (size_t i = 1; i < levels.size(); ++i) {
        double change = levels[i] - levels[i - 1];
        if (change > same) {
            ++advances;
        } else if (change < -range / 2) {
            ++rounds;
        } else if (change < -same) {
            ++backwards;
            std::fprintf(stderr, "frame %zu: luma %.1f after %.1f\n", i, levels[i], levels[i - 1]);
        }
    }
    std::printf("%d frames read in %.1f s, %zu of the ramp: %d advances, %d new rounds, %d out of order\n",
                read, monotonicNow() - started, levels.size(), advances, rounds, backwards);
    bool passed = read == count && levels.size() >= size_t(count) / 2 && backwards == 0 && advances >= 3;
    if (!passed) {
        std::fprintf(stderr, "luma of the ramp frames:");
        for (double level : levels)
            std::fprintf(stderr, " %.0f", level);
        std::fprintf(stderr, "\n");
    }
    return passed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "feed") == 0)
        return feed(std::atof(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "ramp") == 0)
        return ramp(std::atoi(argv[2]));
    if (argc == 3 && (std::strcmp(argv[1], "idle") == 0 || std::strcmp(argv[1], "fed") == 0))
        return check(std::strcmp(argv[1], "idle") == 0, std::atoi(argv[2]));
    std::fprintf(stderr, "usage: camera_vm_probe feed SECONDS | idle COUNT | fed COUNT | ramp COUNT\n");
    return 2;
}
