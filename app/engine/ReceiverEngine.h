#pragma once

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/TimerSource.h"
#include "TavloCore/pairing/PhoneFinder.h"
#include "TavloCore/pairing/QrDiscovery.h"
#include "TavloCore/receiver/AudioReceiver.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/receiver/StreamClientDelegate.h"
#include "app/camera/CameraBridge.h"
#include "app/engine/MicrophoneState.h"
#include "app/engine/ReceiverEngineInterface.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavlo {

// The one object below the application model that talks to phones and to the virtual camera. Discovery
// (the pairing code, the finders) runs on the serial queue "webcam.discovery", driven by a 200 ms timer;
// video runs on the stream client's thread, from the client through the decoder into the camera bridge.
// It reports through four callbacks and decides nothing the user sees.
//
// Made only by create(): the stream client and the decoder's output hold it weakly. The queue and its
// timer belong to the engine and are stopped and joined before any member goes, so their work refers
// to it directly and never keeps it alive.
class ReceiverEngine : public ReceiverEngineInterface,
                       public StreamClientDelegate,
                       public std::enable_shared_from_this<ReceiverEngine> {
public:
    static constexpr double tickInterval = 0.2;
    static constexpr double codeRenewal = 100; // replaced before the code's own 120 s lifetime ends
    static constexpr double cameraLookInterval = 2;
    // Consecutive frames that fail to decode before the decoder is started afresh.
    static constexpr int resetAfterFailures = 3;
    // Without a sound packet for this long the microphone counts as silent.
    static constexpr double silentAfter = 1;

    struct Options {
        uint16_t discoveryPort;       // where phones answer discovery (5961)
        Bytes identity;               // this computer's identifier towards phones
        std::string computerName;     // and its name
        PhoneFinder::Scanner scanner; // the local networks to search
    };

    // With the identity from the keychain and the computer's name.
    static std::shared_ptr<ReceiverEngine> create();
    static std::shared_ptr<ReceiverEngine> create(Options options);
    ~ReceiverEngine() override;

    void setCallbacks(Callbacks callbacks) override;
    void beginCode() override;
    void cancelCode() override;
    void watch(std::vector<Bytes> tokens) override;
    void wake(Bytes token) override;
    void stopFinding() override;
    void connect(uint32_t ip, uint16_t port, Bytes token) override;
    void disconnect() override;
    void shutdown() override;

    // The phone's sound started, stopped or found no microphone node: called on any thread, on each
    // change. Set once, before connecting.
    void setMicrophoneHook(std::function<void(MicrophoneState)> hook) { microphoneHook_ = std::move(hook); }

    const Bytes& identity() const { return options_.identity; }
    const std::string& computerName() const { return options_.computerName; }

    // The stream client's delegate; called on its thread.
    void clientConfigure(int width, int height, int fps, ByteView parameterSets) override;
    DecodeResult clientDecode(ByteView frame, int64_t pts, bool key, int rotation) override;
    void clientEvent(const StreamClient::Event& event) override;
    void clientAudio(int64_t captureUs, ByteView packet) override;

private:
    // Reports a change of the microphone's state, from whichever thread saw it.
    void setMicrophone(MicrophoneState state);
    explicit ReceiverEngine(Options options);
    void startTimer();
    void tick();
    std::unique_ptr<PhoneFinder> makeFinder() const;
    void stopWatchers();
    Decoder& decoder(); // decoderLock_ held
    void retire(std::shared_ptr<StreamClient> client);

    const Options options_;
    Callbacks callbacks_; // set once before any operation, read on every thread afterwards
    std::function<void(MicrophoneState)> microphoneHook_; // likewise

    // Discovery: touched only on work_ (tick and the operations dispatched there).
    std::unique_ptr<QrDiscovery> qr_;
    std::unique_ptr<PhoneFinder> finder_;
    std::vector<std::unique_ptr<PhoneFinder>> watchers_;
    std::unique_ptr<PhoneFinder> identifier_;

    std::mutex state_;
    std::optional<Bytes> streamToken_; // guarded by state_
    bool shutDown_ = false;            // guarded by state_

    double lastCameraLook_ = 0; // monotonic seconds; the stream client's thread only

    // The decoder publishes inside decode, under decoderLock_, into the bridge, which never waits.
    std::mutex decoderLock_;
    std::unique_ptr<Decoder> decoder_; // guarded by decoderLock_; made on first use
    int configuredFps_ = 30;           // guarded by decoderLock_: the last configuration, for a restart
    Bytes configuredSets_;             // guarded by decoderLock_
    int decodeFailures_ = 0;           // guarded by decoderLock_: frames failed since the last picture
    double publishedAt_ = 0;           // guarded by decoderLock_: when the last picture reached the bridge
    // Guarded by decoderLock_: the computer's share of the delay, smoothed, in milliseconds: from a frame
    // record read to its picture handed to the camera (decode, render, publish). 0 before a picture.
    double computerMs_ = 0;

    std::shared_ptr<StreamClient> client_; // the main thread only
    // Stopped clients whose workers may still be ending; joined by shutdown(). The main thread only.
    std::vector<std::shared_ptr<StreamClient>> retired_;
    CameraBridge bridge_;
    AudioReceiver audio_;                // the stream client's thread only
    std::atomic<double> lastSoundAt_{0}; // monotonic seconds of the last sound packet
    std::atomic<MicrophoneState> microphone_{MicrophoneState::silent};

    // Declared last so that they go first: no tick or queued work runs while the members above are
    // being destroyed.
    std::unique_ptr<DispatchQueue> work_;
    std::unique_ptr<TimerSource> timer_;
};

} // namespace tavlo
