#pragma once

#include "camera-extension/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

class ExtensionDeviceSource;
class ExtensionStream;

// One published camera device and its streams, in the order they were added.
class ExtensionDevice {
public:
    ExtensionDevice(std::string localizedName, Uuid deviceID, std::optional<std::string> legacyDeviceID,
                    ExtensionDeviceSource& source);
    ExtensionDevice(const ExtensionDevice&) = delete;
    ExtensionDevice& operator=(const ExtensionDevice&) = delete;

    // Refuses (false) a stream whose identifier the device already has. The stream stays owned by its
    // source object and must outlive the device.
    bool addStream(ExtensionStream& stream);

    uint32_t objectID() const { return objectID_; }
    const std::string& localizedName() const { return localizedName_; }
    const Uuid& deviceID() const { return deviceID_; }
    ExtensionDeviceSource& source() const { return source_; }
    // Fixed once the provider publishes the device.
    const std::vector<ExtensionStream*>& streams() const { return streams_; }

private:
    const uint32_t objectID_;
    const std::string localizedName_;
    const Uuid deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    ExtensionDeviceSource& source_;
    std::vector<ExtensionStream*> streams_; // set while the device is built, before it is published
};

} // namespace tavlo
