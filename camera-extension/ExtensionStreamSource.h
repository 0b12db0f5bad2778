#pragma once

#include "camera-extension/ExtensionProperty.h"
#include "camera-extension/ExtensionStreamFormat.h"

#include <memory>
#include <vector>

namespace tavlo {

class ExtensionClient;

// What a stream's owner answers for it. Called on the object interface's thread (and by the service's
// own outputs); start and stop return at once and never fail.
class ExtensionStreamSource {
public:
    virtual ~ExtensionStreamSource() = default;
    virtual std::vector<ExtensionStreamFormat> formats() const = 0;
    virtual ExtensionPropertySet availableProperties() const = 0;
    virtual ExtensionProperties streamProperties(const ExtensionPropertySet& properties) const = 0;
    virtual void setStreamProperties(const ExtensionProperties& properties) = 0;
    virtual bool authorizedToStartStream(const std::shared_ptr<ExtensionClient>& client) = 0;
    virtual void startStream() = 0;
    virtual void stopStream() = 0;
};

} // namespace tavlo
