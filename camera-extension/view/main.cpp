// tavlo-camera-view: a viewer of the camera "Phone Webcam". Starts its source stream through the object
// interface, prints the frame rate it receives every second, and can save the last picture as a PNG.
//
//   tavlo-camera-view [--seconds N] [--snapshot FILE.png]
//   tavlo-camera-view --list
//
// Exit status: 0 done; 1 no camera service or no such camera; 2 bad usage; 3 no frame arrived.
#include "TavloCore/Clock.h"
#include "TavloCore/video/PixelBuffer.h"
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

int usage() {
    std::fprintf(stderr, "usage: tavlo-camera-view [--seconds N] [--snapshot FILE.png] | --list\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 0; // 0: until interrupted
    std::string snapshot;
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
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
    uint32_t device = 0;
    for (uint32_t candidate : ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices))
        if (text(client, candidate, ObjectSelector::name) == "Phone Webcam")
            device = candidate;
    uint32_t source = 0;
    for (uint32_t stream : ObjectList::read(client, device, ObjectSelector::streams))
        if (!source && number(client, stream, ObjectSelector::direction) == "0")
            source = stream;
    if (!device || !source || !client.startStream(device, source)) {
        std::fprintf(stderr, "tavlo-camera-view: the camera \"Phone Webcam\" cannot be watched\n");
        return 1;
    }

    std::vector<uint8_t> last;
    int width = 0, height = 0, stride = 0;
    long total = 0, inSecond = 0;
    const double start = monotonicNow();
    double secondStart = start;
    while (!interrupted && (seconds == 0 || monotonicNow() - start < seconds)) {
        if (auto frame = client.nextFrame(0.2)) {
            ++total;
            ++inSecond;
            if (!snapshot.empty()) {
                width = frame->width();
                height = frame->height();
                stride = frame->stride();
                last.assign(frame->data(), frame->data() + PixelBuffer::Layout::size(stride, height));
            }
        }
        double now = monotonicNow();
        if (now - secondStart >= 1.0) {
            std::printf("%ld frames in %.2f s: %.1f fps\n", inSecond, now - secondStart,
                        inSecond / (now - secondStart));
            std::fflush(stdout);
            inSecond = 0;
            secondStart = now;
        }
    }
    double elapsed = monotonicNow() - start;
    std::printf("total: %ld frames in %.2f s: %.1f fps\n", total, elapsed,
                elapsed > 0 ? total / elapsed : 0.0);
    client.stopStream(device, source);
    if (total == 0)
        return 3;
    if (!snapshot.empty()) {
        if (!savePng(last, width, height, stride, snapshot)) {
            std::fprintf(stderr, "tavlo-camera-view: cannot write %s\n", snapshot.c_str());
            return 1;
        }
        std::printf("snapshot: %s\n", snapshot.c_str());
    }
    return 0;
}
