#pragma once

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/TimerSource.h"
#include "camera-extension/CameraOutputs.h"
#include "camera-extension/ExtensionDevice.h"
#include "camera-extension/ExtensionDeviceSource.h"
#include "camera-extension/MediaTime.h"
#include "camera-extension/SampleBuffer.h"
#include "camera-extension/interface/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavlo {

class ExtensionClient;
class SinkSource;
class StreamSource;

// The camera device "Phone Webcam": its two streams, the frame timer that shows the idle picture to
// viewers while no frame comes from the sink, and the sink path that republishes each consumed frame on
// the source stream with the host clock's time. All state below lives on `queue`.
class CameraDevice : public ExtensionDeviceSource, public std::enable_shared_from_this<CameraDevice> {
public:
    static constexpr const char* deviceIdentifier = "6C2F3D7E-5B1A-4E0C-9D3F-2A8B7C1E4F60";
    static constexpr const char* sourceStreamIdentifier = "7D3A4E8F-6C2B-4F1D-8E40-3B9C8D2F5A71";
    static constexpr const char* sinkStreamIdentifier = "8E4B5F90-7D3C-4A2E-9F51-4CAD9E306B82";
    static constexpr const char* sourceStreamName = "Phone Webcam Video";
    static constexpr const char* sinkStreamName = "Phone Webcam Input";
    static constexpr const char* model = "Tavlo";
    static constexpr int64_t transportTypeVirtual = 0x76697274; // 'virt'
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr MediaTime frameDuration{1, 30};
    static constexpr uint64_t idleAfterNs = 500'000'000;

    // Stops the process with "The camera streams could not be added" when a stream is refused.
    static std::shared_ptr<CameraDevice> create(const std::string& localizedName);
    ~CameraDevice() override;

    ExtensionDevice& device() { return device_; }
    StreamSource& sourceStream() { return *sourceStream_; }
    SinkSource& sinkStream() { return *sinkStream_; }
    DispatchQueue& queue() { return queue_; }
    CameraOutputs& outputs() { return outputs_; }

    ExtensionPropertySet availableProperties() const override;
    ExtensionProperties deviceProperties(const ExtensionPropertySet& properties) const override;
    void setDeviceProperties(const ExtensionProperties& properties) override;

    // What the streams ask for, each on `queue`.
    void startStreaming();
    void stopStreaming();
    void startSinking(std::shared_ptr<ExtensionClient> client);
    void stopSinking();

    // The frame timer's work, on `queue`: the idle picture, unless a frame came within the last 0.5 s.
    void frameTick();

    // The device's state, read on `queue` (never call it from there): for diagnostics and tests.
    struct State {
        int viewers;
        bool timer;
        bool sinking;
        uint64_t lastFrame;
    };
    State state();

    // Made only by create(), which needs the device shared before its streams can refer to it.
    class Token {
        Token() = default;
        friend class CameraDevice;
    };
    CameraDevice(Token, const std::string& localizedName);

private:
    void makeStreams();
    void consumeNext();
    void handleConsumed(std::optional<SampleBuffer> sample, uint64_t sequence);

    ExtensionDevice device_;
    std::unique_ptr<StreamSource> sourceStream_;
    std::unique_ptr<SinkSource> sinkStream_;
    DispatchQueue queue_;
    std::unique_ptr<TimerSource> timer_;          // queue_: present while someone watches
    std::optional<VideoFormat> format_;           // set at creation
    int viewers_ = 0;                             // queue_
    uint64_t lastFrame_ = 0;                      // queue_: host time of the last frame from the sink
    std::shared_ptr<ExtensionClient> sinkClient_; // queue_
    bool sinking_ = false;                        // queue_
    // queue_: a consumption is outstanding or its retry is scheduled. A sink stopped and started again
    // before its last consumption ended goes on with that one chain instead of starting a second.
    bool consuming_ = false;
    // queue_: made at the first idle tick; never written again, so every idle frame shares it.
    std::shared_ptr<const Surface> idleImage_;
    CameraOutputs outputs_;
};

} // namespace tavlo
