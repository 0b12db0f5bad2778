#pragma once

#include "camera-extension/ExtensionProvider.h"
#include "camera-extension/ExtensionProviderSource.h"
#include "camera-extension/interface/BuildVersion.h"

#include <memory>
#include <string>

namespace tavlo {

class CameraDevice;

// The camera service's provider: publishes the one device, "Phone Webcam", and serves every client.
class CameraProvider : public ExtensionProviderSource {
public:
    static constexpr const char* deviceName = "Phone Webcam";
    static constexpr const char* manufacturer = "Tavlo";

    // Stops the process with "The camera could not be added" when the device is refused. The provider
    // answers `buildVersion` as its build.
    explicit CameraProvider(std::string buildVersion = BuildVersion::current());
    ~CameraProvider() override;

    ExtensionProvider& provider() { return provider_; }
    CameraDevice& camera() { return *camera_; }

    bool connectClient(const std::shared_ptr<ExtensionClient>& client) override;
    void disconnectClient(const std::shared_ptr<ExtensionClient>& client) override;
    ExtensionPropertySet availableProperties() const override;
    ExtensionProperties providerProperties(const ExtensionPropertySet& properties) const override;
    void setProviderProperties(const ExtensionProperties& properties) override;

private:
    ExtensionProvider provider_;
    std::shared_ptr<CameraDevice> camera_;
};

} // namespace tavlo
