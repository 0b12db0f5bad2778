#pragma once

#include "TavloCore/Bytes.h"
#include "camera-extension/interface/BuildVersion.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

class ExtensionDevice;
class ExtensionProviderSource;
class ExtensionStream;
class ObjectServer;

// The published provider: its devices, and the properties that clients of the object interface read
// by object and selector. Devices are added before the service starts and never change afterwards, so
// the object interface's thread reads them without a lock.
class ExtensionProvider {
public:
    // `buildVersion` is what the system object answers for its build: the installer replaces a
    // running service of another build. Empty, it refuses to say, as builds from before the property.
    explicit ExtensionProvider(ExtensionProviderSource& source,
                               std::string buildVersion = BuildVersion::current());
    ExtensionProvider(const ExtensionProvider&) = delete;
    ExtensionProvider& operator=(const ExtensionProvider&) = delete;

    // Refuses (false) a device whose identifier the provider already has, or one added after the
    // service started. The device stays owned by its source object.
    bool addDevice(ExtensionDevice& device);

    // Serves `provider` on a Unix socket at `socketPath`; the caller runs the server. Throws
    // Error<ObjectServer::Failure> when the socket cannot be made.
    static std::unique_ptr<ObjectServer> startService(ExtensionProvider& provider,
                                                      const std::string& socketPath);

    ExtensionProviderSource& source() const { return source_; }
    const std::vector<ExtensionDevice*>& devices() const { return devices_; }
    ExtensionDevice* device(uint32_t object) const;
    ExtensionStream* stream(uint32_t object) const;
    // The device that holds stream `stream`.
    ExtensionDevice* deviceOf(uint32_t stream) const;

    // The data of one property of one object, as the object interface sends it; none when the object
    // has no such property or the property has no value.
    std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) const;

private:
    ExtensionProviderSource& source_;
    std::vector<ExtensionDevice*> devices_; // fixed once the service starts
    bool serving_ = false;                  // set once, before the serving thread starts
    const std::string buildVersion_;
};

} // namespace tavlo
