#pragma once

#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"

#include <memory>
#include <string>

namespace tavlo {

class CameraDevice;

// The source stream's source object: what video applications read. Its starts and stops count the
// device's viewers, on the device's queue.
class StreamSource : public ExtensionStreamSource {
public:
    StreamSource(std::string localizedName, Uuid streamID, ExtensionStreamFormat format,
                 std::weak_ptr<CameraDevice> owner);

    ExtensionStream& stream() { return *stream_; }

    std::vector<ExtensionStreamFormat> formats() const override;
    ExtensionPropertySet availableProperties() const override;
    ExtensionProperties streamProperties(const ExtensionPropertySet& properties) const override;
    void setStreamProperties(const ExtensionProperties& properties) override;
    bool authorizedToStartStream(const std::shared_ptr<ExtensionClient>& client) override;
    void startStream() override;
    void stopStream() override;

private:
    std::unique_ptr<ExtensionStream> stream_;
    ExtensionStreamFormat format_;
    std::weak_ptr<CameraDevice> owner_;
};

} // namespace tavlo
