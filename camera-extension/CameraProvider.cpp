/*
 * Registers a single camera device with an extension provider and answers for the provider's
 * manufacturer property. A refused device stops the process during construction, so a finished
 * object has its camera added. Each client is accepted, and disconnecting has nothing to undo
 * because connecting stores nothing.
 */
#include "camera-extension/CameraProvider.h"

#include "camera-extension/CameraDevice.h"
#include "camera-extension/Fatal.h"

namespace tavlo {

CameraProvider::CameraProvider(std::string buildVersion)
    : provider_(*this, std::move(buildVersion)), camera_(CameraDevice::create(deviceName)) {
    if (!provider_.addDevice(camera_->device()))
        Fatal::stop("The camera could not be added");
}

CameraProvider::~CameraProvider() = default;

bool CameraProvider::connectClient(const std::shared_ptr<ExtensionClient>&) {
    return true;
}

void CameraProvider::disconnectClient(const std::shared_ptr<ExtensionClient>&) {}

ExtensionPropertySet CameraProvider::availableProperties() const {
    return {ExtensionProperty::providerManufacturer};
}

ExtensionProperties CameraProvider::providerProperties(const ExtensionPropertySet& properties) const {
    ExtensionProperties answer;
    // Answers only what was asked for; a set without this property gets an empty answer.
    if (properties.count(ExtensionProperty::providerManufacturer))
        answer[ExtensionProperty::providerManufacturer] = std::string(manufacturer);
    return answer;
}

void CameraProvider::setProviderProperties(const ExtensionProperties&) {}

} // namespace tavlo
