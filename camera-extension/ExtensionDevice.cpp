/*
 * Gives a device its object number and gathers its streams, without a lock, while the device is
 * being built.
 */
#include "camera-extension/ExtensionDevice.h"

#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ObjectNumbers.h"

namespace tavlo {

ExtensionDevice::ExtensionDevice(std::string localizedName, Uuid deviceID,
                                 std::optional<std::string> legacyDeviceID, ExtensionDeviceSource& source)
    : objectID_(ObjectNumbers::next()), localizedName_(std::move(localizedName)), deviceID_(deviceID),
      legacyDeviceID_(std::move(legacyDeviceID)), source_(source) {}

bool ExtensionDevice::addStream(ExtensionStream& stream) {
    // Comparing identifiers as well as addresses also refuses a second stream object that carries
    // an identifier already present.
    for (ExtensionStream* existing : streams_)
        if (existing == &stream || existing->streamID() == stream.streamID())
            return false;
    streams_.push_back(&stream);
    return true;
}

} // namespace tavlo
