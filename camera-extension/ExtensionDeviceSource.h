#pragma once

#include "camera-extension/ExtensionProperty.h"

namespace tavlo {

// What a device's owner answers for it. Called on the object interface's thread.
class ExtensionDeviceSource {
public:
    virtual ~ExtensionDeviceSource() = default;
    virtual ExtensionPropertySet availableProperties() const = 0;
    virtual ExtensionProperties deviceProperties(const ExtensionPropertySet& properties) const = 0;
    virtual void setDeviceProperties(const ExtensionProperties& properties) = 0;
};

} // namespace tavlo
