/*
 * Offers one fixed format to viewers and turns each start or stop of the stream into a task on the
 * device's queue. Any client may start it and none is remembered, since the device is told only
 * that streaming starts or stops. It holds the device weakly, and calls made after the device is
 * gone do nothing.
 */
#include "camera-extension/StreamSource.h"

#include "camera-extension/CameraDevice.h"

namespace tavlo {

StreamSource::StreamSource(std::string localizedName, Uuid streamID, ExtensionStreamFormat format,
                           std::weak_ptr<CameraDevice> owner)
    : format_(format), owner_(std::move(owner)) {
    stream_ = std::make_unique<ExtensionStream>(std::move(localizedName), streamID,
                                                ExtensionStream::Direction::source,
                                                ExtensionStream::ClockType::hostTime, *this);
}

std::vector<ExtensionStreamFormat> StreamSource::formats() const {
    return {format_};
}

ExtensionPropertySet StreamSource::availableProperties() const {
    return {ExtensionProperty::streamActiveFormatIndex, ExtensionProperty::streamFrameDuration};
}

ExtensionProperties StreamSource::streamProperties(const ExtensionPropertySet& properties) const {
    ExtensionProperties answer;
    // Index 0 refers to the one format in formats(); properties not asked for are left out of the
    // answer.
    if (properties.count(ExtensionProperty::streamActiveFormatIndex))
        answer[ExtensionProperty::streamActiveFormatIndex] = int64_t(0);
    if (properties.count(ExtensionProperty::streamFrameDuration))
        answer[ExtensionProperty::streamFrameDuration] = CameraDevice::frameDuration;
    return answer;
}

// Written values are dropped, so the answers above never change.
void StreamSource::setStreamProperties(const ExtensionProperties&) {}

bool StreamSource::authorizedToStartStream(const std::shared_ptr<ExtensionClient>&) {
    return true;
}

void StreamSource::startStream() {
    if (auto owner = owner_.lock())
        owner->queue().async([weak = owner_] {
            if (auto device = weak.lock())
                device->startStreaming();
        });
}

void StreamSource::stopStream() {
    if (auto owner = owner_.lock())
        owner->queue().async([weak = owner_] {
            if (auto device = weak.lock())
                device->stopStreaming();
        });
}

} // namespace tavlo
