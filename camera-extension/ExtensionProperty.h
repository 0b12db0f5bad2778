#pragma once

#include "camera-extension/MediaTime.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>

namespace tavlo {

// The properties that the camera's provider, device and streams describe themselves with.
enum class ExtensionProperty {
    providerManufacturer,
    deviceTransportType,
    deviceModel,
    deviceOutputs,
    deviceUsers,
    streamActiveFormatIndex,
    streamFrameDuration,
    streamSinkBufferQueueSize,
    streamSinkBuffersRequiredForStartup,
    streamSinkBufferUnderrunCount,
    streamSinkEndOfData,
};

using ExtensionPropertyValue = std::variant<int64_t, std::string, MediaTime>;
using ExtensionPropertySet = std::set<ExtensionProperty>;
// The properties asked for that have a value; a property without one is absent.
using ExtensionProperties = std::map<ExtensionProperty, ExtensionPropertyValue>;

} // namespace tavlo
