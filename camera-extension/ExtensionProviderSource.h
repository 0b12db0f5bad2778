#pragma once

#include "camera-extension/ExtensionProperty.h"

#include <memory>

namespace tavlo {

class ExtensionClient;

// What a provider's owner answers for it. Called on the object interface's thread.
class ExtensionProviderSource {
public:
    virtual ~ExtensionProviderSource() = default;
    // Whether to serve this client at all.
    virtual bool connectClient(const std::shared_ptr<ExtensionClient>& client) = 0;
    virtual void disconnectClient(const std::shared_ptr<ExtensionClient>& client) = 0;
    virtual ExtensionPropertySet availableProperties() const = 0;
    virtual ExtensionProperties providerProperties(const ExtensionPropertySet& properties) const = 0;
    virtual void setProviderProperties(const ExtensionProperties& properties) = 0;
};

} // namespace tavlo
