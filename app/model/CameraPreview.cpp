#include "app/model/CameraPreview.h"

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/Thread.h"
#include "app/model/MainQueue.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/CameraSocketPath.h"
#include "camera-extension/interface/ObjectSelector.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavlo {

namespace {

constexpr double describeEvery = 2; // seconds between looks at the device and its users
constexpr double retryAfter = 1;    // seconds before looking for the service again
constexpr double frameWait = 0.25;  // a read never blocks a stop for longer
constexpr int lostAfterMisses = 8;  // two seconds without a frame: start the stream again

// The frame (planar 4:2:0, BT.709 video range) as a small RGB picture of its shape, converted and
// scaled in one pass straight from the shared pages. `scaler` is kept between calls.
QImage previewOf(const ViewerFrame& frame, SwsContext*& scaler) {
    int width = CameraPreview::pictureWidth;
    int height = std::max(2, frame.height() * width / frame.width());
    if (height > CameraPreview::pictureHeight) {
        height = CameraPreview::pictureHeight;
        width = std::max(2, frame.width() * height / frame.height());
    }
    scaler = sws_getCachedContext(scaler, frame.width(), frame.height(), AV_PIX_FMT_YUV420P, width, height,
                                  AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!scaler)
        return {};
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    QImage picture(width, height, QImage::Format_RGB32); // B, G, R, A bytes on this machine
    const uint8_t* planes[4] = {frame.plane(0), frame.plane(1), frame.plane(2), nullptr};
    const int strides[4] = {frame.planeStride(0), frame.planeStride(1), frame.planeStride(2), 0};
    uint8_t* target[4] = {picture.bits(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, planes, strides, 0, frame.height(), target, targetStrides);
    return picture;
}

std::string textOf(ObjectClient& client, uint32_t object, uint32_t selector) {
    auto data = client.propertyData(object, selector);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

} // namespace

struct CameraPreview::Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false; // guarded by lock
    bool ended = false;    // guarded by lock: the thread has let go of everything

    void end() {
        std::lock_guard guard(lock);
        ended = true;
        wake.notify_all();
    }
    // Waits a little for the thread to end, never for a service that does not answer.
    void awaitEnd(double seconds) {
        std::unique_lock guard(lock);
        wake.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return ended; });
    }

    bool stopped(double seconds) {
        std::unique_lock guard(lock);
        return wake.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return stopping; });
    }
    bool stopped() {
        std::lock_guard guard(lock);
        return stopping;
    }
};

CameraPreview::CameraPreview(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), main_(std::make_shared<MainQueue>(&context_)) {
    if (options_.socketPath.empty())
        options_.socketPath = CameraSocketPath::socket();
    if (options_.users.empty()) {
        options_.users.push_back([] {
            auto device = CameraUse::loopbackDevice();
            return device ? CameraUse::openBy(*device) : std::vector<std::string>{};
        });
        // A connection of its own for each look, so nothing stays open while the window is hidden.
        options_.users.push_back([socket = options_.socketPath] {
            ObjectClient service(socket);
            return CameraUse::linkedBy(service);
        });
    }
}

CameraPreview::~CameraPreview() {
    main_->close();
    std::shared_ptr<Worker> last = worker_;
    stop();
    if (last)
        last->awaitEnd(1);
}

void CameraPreview::start() {
    if (running_)
        return;
    running_ = true;
    worker_ = std::make_shared<Worker>();
    std::weak_ptr<MainQueue> main = main_;
    // Detached: a read in progress ends within frameWait, and the thread holds all it uses.
    std::thread([this, main, worker = worker_, socket = options_.socketPath, sources = options_.users] {
        nameCurrentThread("tavlo-preview");
        ObjectClient client(socket);
        uint32_t device = 0, source = 0;
        int misses = 0;
        double lastPicture = 0, lastDescribed = 0;
        SwsContext* scaler = nullptr; // this thread only
        while (!worker->stopped()) {
            const double now = monotonicNow();
            if (now - lastDescribed >= describeEvery) {
                lastDescribed = now;
                QStringList names;
                for (const std::string& name : CameraUse::users(sources))
                    names << QString::fromStdString(name);
                MainQueue::post(main, [this, names] { described(names); });
            }
            if (!source) {
                device = source = 0;
                for (uint32_t candidate :
                     ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices))
                    if (textOf(client, candidate, ObjectSelector::name) == CameraUse::cardLabel)
                        device = candidate;
                auto streams = ObjectList::read(client, device, ObjectSelector::streams);
                // The source stream is the first; the sink, where the engine writes, the last.
                if (device && !streams.empty() && client.startStream(device, streams.front())) {
                    source = streams.front();
                    misses = 0;
                } else if (worker->stopped(retryAfter)) {
                    break;
                }
                continue;
            }
            auto frame = client.nextFrame(frameWait);
            if (!frame) {
                if (++misses >= lostAfterMisses) {
                    client.disconnect();
                    source = 0; // the service went away or stalled: look again
                }
                continue;
            }
            misses = 0;
            if (now - lastPicture < 1 / picturesPerSecond || !frame->data() || frame->width() <= 0 ||
                frame->height() <= 0)
                continue;
            lastPicture = now;
            QImage small = previewOf(*frame, scaler);
            frame->release();
            MainQueue::post(main, [this, small] { arrived(small); });
        }
        if (source)
            client.stopStream(device, source);
        client.disconnect();
        sws_freeContext(scaler);
        worker->end();
    }).detach();
}

void CameraPreview::stop() {
    if (!running_)
        return;
    running_ = false;
    {
        std::lock_guard guard(worker_->lock);
        worker_->stopping = true;
    }
    worker_->wake.notify_all();
    worker_.reset();
}

void CameraPreview::arrived(QImage picture) {
    if (!running_)
        return;
    picture_ = std::move(picture);
    emit pictureChanged();
}

void CameraPreview::described(QStringList users) {
    if (users == users_)
        return;
    users_ = std::move(users);
    emit usersChanged();
}

} // namespace tavlo
