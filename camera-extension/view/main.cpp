// tavlo-camera-view: a viewer of the camera "Phone Webcam". Starts its source stream through the object
// interface, prints the frame rate it receives every second (the phone's pictures apart from the
// camera's idle picture, with their delay where they carry a time strip), and can save the last
// picture as a PNG.
//
//   tavlo-camera-view [--seconds N] [--snapshot FILE.png] [--phone]
//   tavlo-camera-view --list
//
// Exit status: 0 done; 1 no camera service or no such camera; 2 bad usage; 3 no frame arrived (with
// --phone: no picture from a phone arrived).
#include "TavloCore/Clock.h"
#include "TavloCore/StageTrace.h"
#include "TavloCore/video/PixelBuffer.h"
#include "TavloCore/video/TimeStrip.h"
#include "camera-extension/IdlePicture.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <cairo.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace tavlo;

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) {
    interrupted = 1;
}

std::string text(ObjectClient& client, uint32_t object, uint32_t selector) {
    auto data = client.propertyData(object, selector);
    return data ? std::string(data->begin(), data->end()) : std::string("-");
}

std::string number(ObjectClient& client, uint32_t object, uint32_t selector) {
    auto data = client.propertyData(object, selector);
    return data && data->size() == 4 ? std::to_string(BigEndian::read32(data->data())) : std::string("-");
}

void list(ObjectClient& client) {
    namespace S = ObjectSelector;
    std::printf("manufacturer: %s\n", text(client, S::systemObject, S::manufacturer).c_str());
    for (uint32_t device : ObjectList::read(client, S::systemObject, S::devices)) {
        std::printf("device %u \"%s\" %s model %s transport %s\n", device,
                    text(client, device, S::name).c_str(), text(client, device, S::identifier).c_str(),
                    text(client, device, S::model).c_str(), number(client, device, S::transportType).c_str());
        // Where video applications find it: one line per output that runs.
        if (auto where = client.propertyData(device, S::outputs)) {
            std::string lines(where->begin(), where->end());
            for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
                std::printf("  output %s\n", lines.substr(start, end - start).c_str());
        }
        // Who reads it through PipeWire: "pid name", one line each.
        if (auto who = client.propertyData(device, S::users)) {
            std::string lines(who->begin(), who->end());
            for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
                std::printf("  user %s\n", lines.substr(start, end - start).c_str());
        }
        for (uint32_t stream : ObjectList::read(client, device, S::streams)) {
            std::string format = "-";
            if (auto data = client.propertyData(stream, S::format); data && data->size() == 12) {
                uint32_t code = BigEndian::read32(data->data());
                char fourcc[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
                format = std::string(fourcc) + " " + std::to_string(BigEndian::read32(data->data() + 4)) +
                         "x" + std::to_string(BigEndian::read32(data->data() + 8));
            }
            std::printf("  stream %u \"%s\" %s %s %s\n", stream, text(client, stream, S::name).c_str(),
                        text(client, stream, S::identifier).c_str(),
                        number(client, stream, S::direction) == "0" ? "source" : "sink", format.c_str());
        }
    }
}

// The picture (planar 4:2:0, BT.709 video range) as the RGB that a video application would show.
bool savePng(const std::vector<uint8_t>& pixels, int width, int height, int stride, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    SwsContext* converter = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!converter) {
        cairo_surface_destroy(surface);
        return false;
    }
    sws_setColorspaceDetails(converter, sws_getCoefficients(SWS_CS_ITU709), 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    cairo_surface_flush(surface);
    const uint8_t* planes[4];
    int strides[4] = {0, 0, 0, 0};
    for (int i = 0; i < PixelBuffer::planeCount; ++i) {
        planes[i] = pixels.data() + PixelBuffer::Layout::planeOffset(i, stride, height);
        strides[i] = PixelBuffer::Layout::planeStride(i, stride);
    }
    planes[3] = nullptr;
    // B, G, R, A bytes are Cairo's native-endian RGB24 on this machine.
    uint8_t* target[4] = {cairo_image_surface_get_data(surface), nullptr, nullptr, nullptr};
    int targetStride[4] = {cairo_image_surface_get_stride(surface), 0, 0, 0};
    sws_scale(converter, planes, strides, 0, height, target, targetStride);
    sws_freeContext(converter);
    cairo_surface_mark_dirty(surface);
    bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return saved;
}

// The camera's source stream, started for this viewer by the service it is connected to.
struct Watched {
    uint32_t device = 0; // 0: not watching
    uint32_t source = 0;
    int64_t service = 0; // the process that serves it
};

Watched watch(ObjectClient& client) {
    Watched watched;
    uint32_t device = 0;
    for (uint32_t candidate : ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices))
        if (text(client, candidate, ObjectSelector::name) == "Phone Webcam")
            device = candidate;
    uint32_t source = 0;
    for (uint32_t stream : ObjectList::read(client, device, ObjectSelector::streams))
        if (!source && number(client, stream, ObjectSelector::direction) == "0")
            source = stream;
    if (device && source && client.startStream(device, source))
        watched = Watched{device, source, client.servicePid()};
    return watched;
}

// Waits a fifth of a second, or less when a signal comes.
void rest() {
    timespec wait{0, 200'000'000};
    nanosleep(&wait, nullptr);
}

// A service that went away ends this viewer's stream with it; the one started in its place (a
// restart, a crash and the application starting it again) knows nothing of this viewer, so the stream
// is found and started again there. Whether it is watched now.
bool reattach(ObjectClient& client, Watched& watched) {
    if (!client.connect()) {
        if (watched.device)
            std::printf("camera service gone: waiting for it to come back\n");
        watched = Watched{};
        std::fflush(stdout);
        return false;
    }
    if (watched.device && client.servicePid() == watched.service)
        return true;
    watched = watch(client);
    if (watched.device) {
        std::printf("camera service %lld: watching \"Phone Webcam\" again\n", (long long)watched.service);
        std::fflush(stdout);
    }
    return watched.device != 0;
}

int usage() {
    std::fprintf(
        stderr, "usage: tavlo-camera-view [--seconds N] [--snapshot FILE.png] [--phone] | --list | --help\n");
    return 2;
}

constexpr const char* helpText =
    "usage: tavlo-camera-view [--seconds N] [--snapshot FILE.png] [--phone]\n"
    "       tavlo-camera-view --list\n"
    "\n"
    "Watches the camera \"Phone Webcam\" of the running camera service (tavlo-camera) as a video\n"
    "application would, and prints once a second what arrived:\n"
    "  30 frames in 1.00 s: 30.0 fps (phone 30, idle 0), delay 41 ms\n"
    "\"idle\" counts the camera's waiting picture, shown while no phone sends; \"phone\" the pictures that\n"
    "came from a phone. The delay, from capture on the phone to this viewer, is measured on pictures that\n"
    "carry tavlo-phone's time strip (its test pattern). The first phone picture is announced with its time.\n"
    "When the camera service restarts, it says so and watches the new one.\n"
    "\n"
    "  --seconds N          stop after N seconds (default: at Ctrl-C)\n"
    "  --snapshot FILE.png  save the last picture\n"
    "  --phone              fail (exit 3) unless a phone picture arrived\n"
    "  --list               list the service's devices and streams, with each device's outputs and\n"
    "                       the programs reading it through PipeWire (\"user PID NAME\")\n"
    "\n"
    "Exit status: 0 done; 1 no camera service or no such camera; 2 bad usage; 3 no frame arrived (with\n"
    "--phone: no phone picture arrived).\n"
    "\n"
    "Examples:\n"
    "  tavlo-camera-view --seconds 5 --snapshot /tmp/camera.png\n"
    "  tavlo-camera-view --seconds 10 --phone || echo \"no phone picture reached the camera\"\n"
    "\n"
    "See tavlo-camera-view(1).\n";

// Tells the camera's idle picture from every other: the idle frames are copies of one picture, drawn
// and converted once, so a fixed set of its samples matches byte for byte.
class IdleMatcher {
public:
    IdleMatcher() : idle_(IdlePicture::planar()) {}

    bool matches(const ViewerFrame& frame) const {
        if (!idle_ || frame.width() != idle_->width() || frame.height() != idle_->height() || !frame.data())
            return false;
        for (int i = 0; i < 256; ++i) {
            int x = (i % 16) * (IdlePicture::width / 16) + 37;
            int y = (i / 16) * (IdlePicture::height / 16) + 19;
            ViewerFrame::Sample got = frame.sample(x, y);
            const uint8_t* luma = idle_->plane(0) + size_t(y) * size_t(idle_->stride()) + size_t(x);
            size_t chroma =
                size_t(y / 2) * size_t(PixelBuffer::Layout::planeStride(1, idle_->stride())) + size_t(x / 2);
            if (got.y != *luma || got.cb != idle_->plane(1)[chroma] || got.cr != idle_->plane(2)[chroma])
                return false;
        }
        return true;
    }

private:
    std::shared_ptr<PixelBuffer> idle_;
};

double wallNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

// The idle picture is drawn with Pango: fontconfig loses a few hundred bytes while it parses its
// configuration, once per process, and its atomics are invisible to the race checker. Sanitizer builds
// are told so, as the camera service's are.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    double seconds = 0; // 0: until interrupted
    std::string snapshot;
    bool listOnly = false;
    bool needPhone = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(helpText, stdout);
            return 0;
        } else if (argument == "--phone") {
            needPhone = true;
        } else if (argument == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (!end || *end || seconds <= 0)
                return usage();
        } else if (argument == "--snapshot" && i + 1 < argc) {
            snapshot = argv[++i];
        } else if (argument == "--list") {
            listOnly = true;
        } else {
            return usage();
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    ObjectClient client;
    if (!client.connect()) {
        std::fprintf(stderr, "tavlo-camera-view: no camera service at %s\n",
                     CameraSocketPath::socket().c_str());
        return 1;
    }
    if (listOnly) {
        list(client);
        return 0;
    }
    Watched watched = watch(client);
    if (!watched.device) {
        std::fprintf(stderr, "tavlo-camera-view: the camera \"Phone Webcam\" cannot be watched\n");
        return 1;
    }

    std::vector<uint8_t> last;
    int width = 0, height = 0, stride = 0;
    long total = 0, inSecond = 0, phone = 0, phoneInSecond = 0, idleInSecond = 0;
    double delaySum = 0;
    long delays = 0;
    const IdleMatcher idle;
    const double start = monotonicNow();
    double secondStart = start;
    while (!interrupted && (seconds == 0 || monotonicNow() - start < seconds)) {
        auto frame = client.nextFrame(0.2);
        if (!frame && !reattach(client, watched))
            rest();
        if (frame) {
            ++total;
            ++inSecond;
            if (idle.matches(*frame)) {
                ++idleInSecond;
            } else {
                if (phone++ == 0)
                    std::printf("first phone picture after %.2f s\n", monotonicNow() - start);
                ++phoneInSecond;
                double now = wallNow();
                if (auto captured = TimeStrip::readLuma(frame->plane(0), frame->planeStride(0), 0, 0,
                                                        frame->width(), now)) {
                    StageTrace::mark("shown", StageTrace::stripKey(*captured));
                    delaySum += now - *captured;
                    ++delays;
                }
            }
            if (!snapshot.empty()) {
                width = frame->width();
                height = frame->height();
                stride = frame->stride();
                last.assign(frame->data(), frame->data() + PixelBuffer::Layout::size(stride, height));
            }
        }
        double now = monotonicNow();
        if (now - secondStart >= 1.0) {
            std::printf("%ld frames in %.2f s: %.1f fps (phone %ld, idle %ld)", inSecond, now - secondStart,
                        inSecond / (now - secondStart), phoneInSecond, idleInSecond);
            if (delays)
                std::printf(", delay %.0f ms", delaySum / double(delays) * 1000);
            std::printf("\n");
            std::fflush(stdout);
            inSecond = phoneInSecond = idleInSecond = delays = 0;
            delaySum = 0;
            secondStart = now;
        }
    }
    double elapsed = monotonicNow() - start;
    std::printf("total: %ld frames in %.2f s: %.1f fps; %ld from the phone, %ld idle\n", total, elapsed,
                elapsed > 0 ? total / elapsed : 0.0, phone, total - phone);
    if (watched.device)
        client.stopStream(watched.device, watched.source);
    if (total == 0)
        return 3;
    if (needPhone && phone == 0) {
        std::fprintf(stderr, "tavlo-camera-view: only the idle picture arrived: no phone picture reached the "
                             "camera\n");
        return 3;
    }
    if (!snapshot.empty()) {
        if (!savePng(last, width, height, stride, snapshot)) {
            std::fprintf(stderr, "tavlo-camera-view: cannot write %s\n", snapshot.c_str());
            return 1;
        }
        std::printf("snapshot: %s\n", snapshot.c_str());
    }
    return 0;
}
