/*
 * Asks the camera service over its socket how far it can be reached and records the answer in the
 * caller's SetupFacts. Each stage stores the verdict that holds if the next one fails, so an early
 * return leaves the right one. Only a device with the expected label has its outputs read, and
 * facts.devicePath must be filled in before that.
 */
#include "app/check/CameraServiceProbe.h"

#include "TavloCore/Bytes.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <filesystem>

namespace tavlo::CameraServiceProbe {

namespace {

// The camera's outputs property: one "loopback <path>" or "pipewire <node>" line per published output.
void readOutputs(const std::string& text, SetupFacts& facts) {
    bool pipewire = false;
    // Only text ended by a newline counts as a line: "a\nb" yields just "a".
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        // 9 is the length of "loopback ", so the rest must equal the whole path.
        if (line.starts_with("loopback ") && !facts.devicePath.empty() && line.substr(9) == facts.devicePath)
            facts.serviceHolds = true;
        else if (line.starts_with("pipewire "))
            pipewire = true;
    }
    facts.pipewireNode = pipewire;
}

} // namespace

void ask(const std::string& socketPath, SetupFacts& facts) {
    using Service = SetupFacts::Service;
    namespace S = ObjectSelector;
    // With an error code, a failed lookup counts as no socket instead of throwing.
    std::error_code error;
    facts.service = Service::notRunning;
    if (socketPath.empty() || !std::filesystem::exists(socketPath, error))
        return;
    facts.service = Service::notAnswering;
    ObjectClient client(socketPath);
    if (!client.connect())
        return;
    auto devices = client.propertyData(S::systemObject, S::devices);
    if (!devices)
        return;
    facts.service = Service::noCamera;
    // Ids are four bytes each; a shorter tail is ignored, so 10 bytes give two ids.
    for (size_t i = 0; i + 4 <= devices->size(); i += 4) {
        uint32_t device = BigEndian::read32(devices->data() + i);
        auto name = client.propertyData(device, S::name);
        if (!name || std::string(name->begin(), name->end()) != SetupFacts::cardLabel)
            continue;
        facts.service = Service::answering;
        if (auto outputs = client.propertyData(device, S::outputs))
            readOutputs(std::string(outputs->begin(), outputs->end()), facts);
        return;
    }
}

} // namespace tavlo::CameraServiceProbe
