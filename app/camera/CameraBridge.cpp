#include "app/camera/CameraBridge.h"

#include "TavloCore/video/PixelBuffer.h"
#include "app/camera/ObjectClient.h"
#include "app/camera/SinkQueue.h"
#include "app/camera/SinkSample.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <cmath>
#include <string>

namespace tavlo {

CameraBridge::CameraBridge() : CameraBridge(std::make_shared<ObjectClient>()) {}

CameraBridge::CameraBridge(std::shared_ptr<CameraObjects> objects) : objects_(std::move(objects)) {}

CameraBridge::~CameraBridge() {
    detach();
}

std::vector<uint32_t> CameraBridge::objectList(CameraObjects& objects, uint32_t object, uint32_t selector) {
    std::vector<uint32_t> list;
    auto data = objects.propertyData(object, selector);
    if (!data)
        return list;
    for (size_t i = 0; i + 4 <= data->size(); i += 4)
        list.push_back(BigEndian::read32(data->data() + i));
    return list;
}

bool CameraBridge::attach() {
    std::lock_guard guard(lock_);
    if (started_)
        return true;
    uint32_t chosen = 0;
    for (uint32_t device : objectList(*objects_, ObjectSelector::systemObject, ObjectSelector::devices)) {
        auto name = objects_->propertyData(device, ObjectSelector::name);
        if (name && std::string(name->begin(), name->end()) == cameraName) {
            chosen = device;
            break;
        }
    }
    if (chosen == 0)
        return false;
    auto streams = objectList(*objects_, chosen, ObjectSelector::streams);
    if (streams.size() < 2)
        return false;
    uint32_t sink = streams.back(); // the camera adds its source stream first and its sink second
    auto queue = objects_->copyBufferQueue(sink);
    if (!queue)
        return false;
    if (!objects_->startStream(chosen, sink))
        return false; // `queue` is released here
    device_ = chosen;
    sink_ = sink;
    queue_ = std::move(queue);
    started_ = true;
    return true;
}

void CameraBridge::detach() {
    std::lock_guard guard(lock_);
    if (started_)
        objects_->stopStream(device_, sink_);
    started_ = false;
    queue_.reset();
    format_.reset();
}

void CameraBridge::enqueue(std::shared_ptr<PixelBuffer> image, double time) {
    std::lock_guard guard(lock_);
    if (!started_ || !queue_ || !image)
        return;
    // Full: the newest frame is dropped; the bridge never waits and never removes older frames.
    if (queue_->count() >= queue_->capacity())
        return;
    if (!format_) {
        format_ = VideoFormat::forImage(pixelFormatI420, image->width(), image->height());
        if (!format_)
            return;
    }
    auto sample = SinkSample::make(std::move(image), *format_, int64_t(std::llround(time * 1e9)));
    if (!sample)
        return;
    queue_->enqueue(*sample);
}

} // namespace tavlo
