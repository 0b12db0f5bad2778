#include "app/camera/CameraBridge.h"

#include "TavloCore/Clock.h"
#include "TavloCore/StageTrace.h"
#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/client/SinkQueue.h"
#include "camera-extension/client/SinkSample.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SoundRing.h"

#include <cmath>
#include <string>

namespace tavlo {

CameraBridge::CameraBridge() : CameraBridge(std::make_shared<ObjectClient>()) {}

CameraBridge::CameraBridge(std::shared_ptr<CameraObjects> objects)
    : objects_(std::move(objects)), queue_("webcam.bridge") {}

CameraBridge::~CameraBridge() {
    detach();
}

bool CameraBridge::attach() {
    bool attached = false;
    queue_.sync([&] { attached = attachHere(); });
    return attached;
}

void CameraBridge::detach() {
    queue_.sync([&] { detachHere(); });
}

void CameraBridge::requestAttach() {
    // Queued even when attached now: a detach asked for just before runs first, and this attach must
    // follow it. One waiting request is enough.
    if (attachAsked_.exchange(true))
        return;
    queue_.async([this] {
        attachAsked_ = false;
        attachHere();
    });
}

void CameraBridge::requestDetach() {
    queue_.async([this] { detachHere(); });
}

bool CameraBridge::attachHere() {
    wanted_ = true;
    if (state() == State::attached)
        return true;
    state_ = State::attaching;
    uint32_t chosen = 0;
    for (uint32_t device :
         ObjectList::read(*objects_, ObjectSelector::systemObject, ObjectSelector::devices)) {
        auto name = objects_->propertyData(device, ObjectSelector::name);
        if (name && std::string(name->begin(), name->end()) == cameraName) {
            chosen = device;
            break;
        }
    }
    auto attachment = std::make_shared<Attachment>();
    auto streams =
        chosen ? ObjectList::read(*objects_, chosen, ObjectSelector::streams) : std::vector<uint32_t>{};
    // The camera adds its source stream first and its sink second.
    if (streams.size() >= 2)
        attachment->queue = objects_->copyBufferQueue(streams.back());
    if (!attachment->queue || !objects_->startStream(chosen, streams.back())) {
        state_ = State::detached;
        return false; // a copied queue is released here
    }
    attachment->device = chosen;
    attachment->sink = streams.back();
    attachment->sound = objects_->soundRing();
    {
        std::lock_guard guard(attachmentLock_);
        attachment_ = std::move(attachment);
    }
    ++attaches_;
    state_.store(State::attached, std::memory_order_release);
    return true;
}

void CameraBridge::detachHere() {
    wanted_ = false;
    std::shared_ptr<Attachment> gone;
    {
        std::lock_guard guard(attachmentLock_);
        gone.swap(attachment_);
    }
    state_.store(State::detached, std::memory_order_release);
    if (gone && gone->queue->isOpen())
        objects_->stopStream(gone->device, gone->sink);
}

void CameraBridge::lost(const std::shared_ptr<Attachment>& attachment) {
    {
        std::lock_guard guard(attachmentLock_);
        if (attachment_ != attachment)
            return; // already detached, or attached again
        attachment_.reset();
    }
    // A service that went away is usually being started again (a crash, an update, a restart of the
    // unit): it is looked for a few times a second for a while, so the camera comes back as soon as
    // the new one serves, not at the frame path's next look.
    retryAttach(monotonicNow() + reattachSeconds);
}

void CameraBridge::retryAttach(double until) {
    queue_.asyncAfter(reattachInterval, [this, until] {
        if (state() == State::attached || !wanted_)
            return;
        if (!attachHere() && monotonicNow() < until)
            retryAttach(until);
    });
}

void CameraBridge::enqueue(std::shared_ptr<PixelBuffer> image, double time) {
    std::shared_ptr<Attachment> attachment;
    if (state() == State::attached) {
        std::lock_guard guard(attachmentLock_);
        attachment = attachment_;
    }
    if (!attachment || !image) {
        ++dropped_;
        return;
    }
    SinkQueue& queue = *attachment->queue;
    if (!attachment->format) {
        attachment->format = VideoFormat::forImage(pixelFormatI420, image->width(), image->height());
        if (!attachment->format) {
            ++dropped_;
            return;
        }
    }
    // The queue reads what the service said before it looks for room, full or not: a service that
    // died with a full ring is noticed as well. Full: the newest frame is dropped; the bridge never
    // waits and never removes older frames.
    auto sample = SinkSample::make(std::move(image), *attachment->format, int64_t(std::llround(time * 1e9)));
    // Stamped before the queue wakes the service, which may take the picture at once.
    if (sample)
        StageTrace::mark("enqueued", std::llround(time * 1e6));
    if (sample && queue.enqueue(*sample)) {
        ++enqueued_;
        return;
    }
    ++dropped_;
    if (!queue.isOpen()) {
        // The service went away: the next attach looks for the one that replaces it.
        State expected = State::attached;
        if (state_.compare_exchange_strong(expected, State::detached))
            queue_.async([this, attachment] { lost(attachment); });
    }
}

bool CameraBridge::enqueueSound(std::span<const float> samples) {
    std::shared_ptr<Attachment> attachment;
    if (state() == State::attached) {
        std::lock_guard guard(attachmentLock_);
        attachment = attachment_;
    }
    if (!attachment || !attachment->sound)
        return false;
    attachment->sound->write(samples);
    return true;
}

CameraBridge::Counts CameraBridge::counts() const {
    return Counts{enqueued_.load(), dropped_.load(), attaches_.load()};
}

} // namespace tavlo
