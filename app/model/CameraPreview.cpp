#include "app/model/CameraPreview.h"

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/Thread.h"
#include "app/camera/ObjectClient.h"
#include "app/camera/ViewerFrame.h"
#include "app/model/MainQueue.h"
#include "camera-extension/interface/CameraSocketPath.h"
#include "camera-extension/interface/ObjectSelector.h"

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

std::vector<uint32_t> objectList(ObjectClient& client, uint32_t object, uint32_t selector) {
    std::vector<uint32_t> list;
    if (auto data = client.propertyData(object, selector))
        for (size_t i = 0; i + 4 <= data->size(); i += 4)
            list.push_back(BigEndian::read32(data->data() + i));
    return list;
}

std::string textOf(ObjectClient& client, uint32_t object, uint32_t selector) {
    auto data = client.propertyData(object, selector);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

// The picture (planar 4:2:0, BT.709 video range) as a small RGB image of the same shape, sampled
// straight from the shared pages: at this size one sample per pixel is enough, and nothing big is
// copied or converted.
QImage shrink(const ViewerFrame& frame) {
    const int width = frame.width(), height = frame.height();
    int outWidth = CameraPreview::pictureWidth;
    int outHeight = std::max(1, int(int64_t(outWidth) * height / width));
    if (outHeight > CameraPreview::pictureHeight) {
        outHeight = CameraPreview::pictureHeight;
        outWidth = std::max(1, int(int64_t(outHeight) * width / height));
    }
    QImage image(outWidth, outHeight, QImage::Format_RGB32);
    auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5); };
    for (int y = 0; y < outHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int sy = int(int64_t(y) * height / outHeight + height / outHeight / 2);
        for (int x = 0; x < outWidth; ++x) {
            const int sx = int(int64_t(x) * width / outWidth + width / outWidth / 2);
            ViewerFrame::Sample s = frame.sample(std::min(sx, width - 1), std::min(sy, height - 1));
            const double luma = 1.164 * (s.y - 16), cb = s.cb - 128, cr = s.cr - 128;
            row[x] = qRgb(clamp(luma + 1.793 * cr), clamp(luma - 0.213 * cb - 0.533 * cr),
                          clamp(luma + 2.112 * cb));
        }
    }
    return image;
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
    if (options_.users.empty())
        options_.users.push_back([] {
            auto device = CameraUse::loopbackDevice();
            return device ? CameraUse::openBy(*device) : std::vector<std::string>{};
        });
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
                     objectList(client, ObjectSelector::systemObject, ObjectSelector::devices))
                    if (textOf(client, candidate, ObjectSelector::name) == CameraUse::cardLabel)
                        device = candidate;
                auto streams = objectList(client, device, ObjectSelector::streams);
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
            QImage small = shrink(*frame);
            frame->release();
            MainQueue::post(main, [this, small] { arrived(small); });
        }
        if (source)
            client.stopStream(device, source);
        client.disconnect();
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
