/*
 * Answers the sink stream's property questions and passes its starts and stops on to the camera
 * device. Authorisation records the client, and a later start hands that client to the device. The
 * device is reached only through its queue and is held weakly, so a start or stop after it is gone
 * does nothing.
 */
#include "camera-extension/SinkSource.h"

#include "camera-extension/CameraDevice.h"

namespace tavlo {

SinkSource::SinkSource(std::string localizedName, Uuid streamID, ExtensionStreamFormat format,
                       std::weak_ptr<CameraDevice> owner)
    : format_(format), owner_(std::move(owner)) {
    // Made in the body, when format_ and owner_ are already set, because the stream is handed this
    // object.
    stream_ = std::make_unique<ExtensionStream>(std::move(localizedName), streamID,
                                                ExtensionStream::Direction::sink,
                                                ExtensionStream::ClockType::hostTime, *this);
}

std::vector<ExtensionStreamFormat> SinkSource::formats() const {
    return {format_};
}

ExtensionPropertySet SinkSource::availableProperties() const {
    return {ExtensionProperty::streamActiveFormatIndex,
            ExtensionProperty::streamFrameDuration,
            ExtensionProperty::streamSinkBufferQueueSize,
            ExtensionProperty::streamSinkBuffersRequiredForStartup,
            ExtensionProperty::streamSinkBufferUnderrunCount,
            ExtensionProperty::streamSinkEndOfData};
}

ExtensionProperties SinkSource::streamProperties(const ExtensionPropertySet& properties) const {
    // The underrun count and end of data are listed but never given a value.
    ExtensionProperties answer;
    // Only properties that were asked for are answered. Index 0 is the single entry that formats()
    // returns.
    if (properties.count(ExtensionProperty::streamActiveFormatIndex))
        answer[ExtensionProperty::streamActiveFormatIndex] = int64_t(0);
    if (properties.count(ExtensionProperty::streamFrameDuration))
        answer[ExtensionProperty::streamFrameDuration] = CameraDevice::frameDuration;
    if (properties.count(ExtensionProperty::streamSinkBufferQueueSize))
        answer[ExtensionProperty::streamSinkBufferQueueSize] = bufferQueueSize;
    if (properties.count(ExtensionProperty::streamSinkBuffersRequiredForStartup))
        answer[ExtensionProperty::streamSinkBuffersRequiredForStartup] = buffersRequiredForStartup;
    return answer;
}

void SinkSource::setStreamProperties(const ExtensionProperties&) {}

bool SinkSource::authorizedToStartStream(const std::shared_ptr<ExtensionClient>& client) {
    std::lock_guard guard(lock_);
    // Replaces any earlier client, so authorisation must come before startStream(), which
    // otherwise finds none and returns.
    client_ = client;
    return true;
}

void SinkSource::startStream() {
    std::shared_ptr<ExtensionClient> client;
    {
        // The pointer is copied out so that lock_ is not held while the work is queued.
        std::lock_guard guard(lock_);
        client = client_;
    }
    auto owner = owner_.lock();
    if (!client || !owner)
        return;
    // The task holds the client strongly but the device weakly: queued work does not prolong the
    // device's life.
    owner->queue().async([weak = owner_, client] {
        if (auto device = weak.lock())
            device->startSinking(client);
    });
}

void SinkSource::stopStream() {
    // client_ is kept, so a start without a new authorisation would use the same client again.
    if (auto owner = owner_.lock())
        owner->queue().async([weak = owner_] {
            if (auto device = weak.lock())
                device->stopSinking();
        });
}

} // namespace tavlo
