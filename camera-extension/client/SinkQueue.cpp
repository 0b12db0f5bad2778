#include "camera-extension/client/SinkQueue.h"

#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/client/ObjectConnection.h"
#include "camera-extension/client/SinkSample.h"
#include "camera-extension/interface/ObjectError.h"

namespace tavlo {

SinkQueue::SinkQueue(std::shared_ptr<ObjectConnection> connection, uint32_t stream,
                     std::unique_ptr<SinkRing> ring)
    : connection_(std::move(connection)), stream_(stream), ring_(std::move(ring)) {}

SinkQueue::~SinkQueue() {
    connection_->post(ObjectMessage::streamOnly(ObjectMessage::Type::dropQueue, stream_));
}

int32_t SinkQueue::count() const {
    uint64_t read = ring_->readCount();
    if (read >= written_)
        return 0;
    return int32_t(std::min<uint64_t>(written_ - read, ring_->capacity()));
}

bool SinkQueue::isOpen() const {
    return connection_->isOpen();
}

int32_t SinkQueue::capacity() const {
    return int32_t(ring_->capacity());
}

bool SinkQueue::enqueue(const SinkSample& sample) {
    try {
        // Pictures the service is done with go back to their pool. Skipped while a request reads the
        // connection: that request takes them in, and the frame path never waits for it.
        connection_->pollIfFree();
    } catch (const Error<ObjectError>&) {
        return false;
    }
    if (!connection_->isOpen() || count() >= capacity())
        return false;
    const PixelBuffer& image = *sample.image;
    SinkRing::Entry entry;
    entry.sequence = written_;
    entry.buffer = image.id();
    entry.presentationNs = sample.presentationNs;
    entry.width = uint32_t(image.width());
    entry.height = uint32_t(image.height());
    entry.stride = uint32_t(image.stride());
    entry.pixelFormat = sample.format.pixelFormat;
    ring_->write(entry);
    ring_->setWriteCount(written_ + 1);
    connection_->hold(entry.buffer, sample.image);
    if (!connection_->post(ObjectMessage::enqueued(stream_, entry.sequence), image.fd())) {
        // Never announced, so the service never reads it: the entry is simply not there.
        ring_->setWriteCount(written_);
        connection_->unhold(entry.buffer);
        return false;
    }
    ++written_;
    return true;
}

} // namespace tavlo
