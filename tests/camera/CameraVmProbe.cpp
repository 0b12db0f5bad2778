// camera_vm_probe: the host-built helper of the loopback device check in the VM.
//
//   camera_vm_probe feed SECONDS       attaches CameraBridge and feeds one colour at 30 fps
//   camera_vm_probe idle COUNT         reads COUNT 1920x1080 BGRA frames from stdin: the idle picture?
//   camera_vm_probe fed COUNT          the same: the fed colour, at least in the later frames?
//
// Frames read back went through YUYV, so colours are compared with a tolerance.
#include "TavloCore/Clock.h"
#include "TavloCore/video/PixelBuffer.h"
#include "app/camera/CameraBridge.h"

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
using Bgr = std::array<int, 3>;
constexpr Bgr fed{40, 200, 120};
constexpr Bgr idleTop{42, 28, 22};
constexpr Bgr idleBottom{14, 10, 8};

bool near(const uint8_t* pixel, Bgr colour, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(pixel[i]) - colour[i]) > tolerance)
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
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = picture->row(y) + x * 4;
                p[0] = uint8_t(fed[0]), p[1] = uint8_t(fed[1]), p[2] = uint8_t(fed[2]), p[3] = 255;
            }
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
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    int good = 0, read = 0;
    bool lastGood = false;
    for (; read < count; ++read) {
        if (std::fread(frame.data(), 1, frame.size(), stdin) != frame.size())
            break;
        const uint8_t* centre = frame.data() + (size_t(height / 2) * width + width / 2) * 4;
        const uint8_t* top = frame.data() + 8 * 4;
        const uint8_t* bottom = frame.data() + (size_t(height - 1) * width + width - 8) * 4;
        bool ok;
        if (idle) {
            // The title's band has bright pixels.
            int brightest = 0;
            for (int y = 480; y < 545; ++y)
                for (int x = 600; x < 1320; x += 2) {
                    const uint8_t* p = frame.data() + (size_t(y) * width + x) * 4;
                    brightest = std::max(brightest, std::min({int(p[0]), int(p[1]), int(p[2])}));
                }
            ok = near(top, idleTop, 8) && near(bottom, idleBottom, 8) && brightest > 200;
        } else {
            ok = near(centre, fed, 8) && near(top, fed, 8) && near(bottom, fed, 8);
        }
        good += ok;
        lastGood = ok;
        if (!ok && read < 3)
            std::fprintf(stderr, "frame %d: top %d %d %d, centre %d %d %d\n", read, top[0], top[1], top[2],
                         centre[0], centre[1], centre[2]);
    }
    std::printf("%d frames read, %d %s\n", read, good, idle ? "idle" : "fed");
    if (read < count)
        return 1;
    // The idle picture throughout; fed frames once they arrive (the first may still be idle ones).
    return idle ? (good == count ? 0 : 1) : (good >= count / 2 && lastGood ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "feed") == 0)
        return feed(std::atof(argv[2]));
    if (argc == 3 && (std::strcmp(argv[1], "idle") == 0 || std::strcmp(argv[1], "fed") == 0))
        return check(std::strcmp(argv[1], "idle") == 0, std::atoi(argv[2]));
    std::fprintf(stderr, "usage: camera_vm_probe feed SECONDS | idle COUNT | fed COUNT\n");
    return 2;
}
