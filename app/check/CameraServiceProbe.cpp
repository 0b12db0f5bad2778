#include "app/check/CameraServiceProbe.h"

#include "TavloCore/Bytes.h"
#include "app/camera/ObjectClient.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <filesystem>

namespace tavlo::CameraServiceProbe {

SetupFacts::Service ask(const std::string& socketPath) {
    using Service = SetupFacts::Service;
    std::error_code error;
    if (socketPath.empty() || !std::filesystem::exists(socketPath, error))
        return Service::notRunning;
    ObjectClient client(socketPath);
    if (!client.connect())
        return Service::notAnswering;
    auto devices = client.propertyData(ObjectSelector::systemObject, ObjectSelector::devices);
    if (!devices)
        return Service::notAnswering;
    for (size_t i = 0; i + 4 <= devices->size(); i += 4) {
        uint32_t device = BigEndian::read32(devices->data() + i);
        auto name = client.propertyData(device, ObjectSelector::name);
        if (name && std::string(name->begin(), name->end()) == SetupFacts::cardLabel)
            return Service::answering;
    }
    return Service::noCamera;
}

} // namespace tavlo::CameraServiceProbe
