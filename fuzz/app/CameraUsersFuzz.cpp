// The camera service's list of the programs reading its PipeWire node, as the window takes it: every
// name that comes out is printable, short, trimmed, and unchanged when made printable again.
#include "app/model/CameraUse.h"
#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <cstdlib>

using namespace tavlo;

namespace {

class Service : public CameraObjects {
public:
    explicit Service(Bytes users) : users_(std::move(users)) {}

    std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) override {
        namespace S = ObjectSelector;
        if (object == S::systemObject && selector == S::devices)
            return Bytes{0, 0, 0, 2};
        if (object == 2 && selector == S::name)
            return Bytes(CameraUse::cardLabel, CameraUse::cardLabel + 12);
        if (object == 2 && selector == S::users)
            return users_;
        return std::nullopt;
    }
    std::shared_ptr<SinkQueue> copyBufferQueue(uint32_t) override { return nullptr; }
    bool startStream(uint32_t, uint32_t) override { return false; }
    bool stopStream(uint32_t, uint32_t) override { return false; }

private:
    Bytes users_;
};

void check(const std::string& name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        std::abort();
    size_t characters = 0;
    for (char c : name) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7f)
            std::abort();
        characters += (uint8_t(c) & 0xc0) != 0x80;
    }
    if (characters > CameraUse::maxNameLength || CameraUse::printable(name) != name)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Service service(Bytes(data, data + size));
    // No process can be read there: every name is the one the list gives.
    const auto linked = CameraUse::linkedBy(service, "/nonexistent");
    for (const std::string& name : CameraUse::users({[&] { return linked; }}))
        check(name);
    if (std::string shown = CameraUse::printable(std::string_view(reinterpret_cast<const char*>(data), size));
        !shown.empty())
        check(shown);
    return 0;
}
