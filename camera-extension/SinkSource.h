#pragma once

#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"

#include <memory>
#include <mutex>
#include <string>

namespace tavlo {

class CameraDevice;

// The sink stream's source object: the Tavlo application writes the phone's pictures into the stream's
// buffer queue. It serves the last client authorised to start it.
class SinkSource : public ExtensionStreamSource {
public:
    static constexpr int64_t bufferQueueSize = 2;
    static constexpr int64_t buffersRequiredForStartup = 1;

    SinkSource(std::string localizedName, Uuid streamID, ExtensionStreamFormat format,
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
    std::mutex lock_;
    std::shared_ptr<ExtensionClient> client_; // guarded by lock_
};

} // namespace tavlo
