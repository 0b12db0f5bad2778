#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <string>

namespace tavlo {

class DriftCompensator;
class SoundRing;

// Publishes the phone's sound as a PipeWire microphone: one node of class Audio/Source, 48 kHz mono,
// which call applications and browsers list (through PipeWire's PulseAudio server too). The node exists
// as long as the service runs and gives silence while no phone sends, so a call that chose it keeps it
// across phone reconnects and restarts of the application. It follows the graph's clock (the sound
// card's): each cycle takes what came into the ring and a drift compensator turns it into exactly what
// the cycle asks for, at a constant delay. Everything runs on the thread "webcam-microphone". Without a
// PipeWire daemon it tries again every retrySeconds (the camera's node says, once, that PipeWire is
// not running); any other failure it says once.
class PipeWireMicrophone {
public:
    static constexpr const char* nodeName = "tavlo_phone_microphone";
    static constexpr const char* iconName = "audio-input-microphone";
    static constexpr double retrySeconds = 0.5;
    static constexpr int delaySamples = 2'880; // 60 ms: room for a quantum and a late packet or two

    // `description` is the node's name as users read it ("Phone Microphone").
    PipeWireMicrophone(std::shared_ptr<SoundRing> ring, std::string description);
    ~PipeWireMicrophone();
    PipeWireMicrophone(const PipeWireMicrophone&) = delete;
    PipeWireMicrophone& operator=(const PipeWireMicrophone&) = delete;

private:
    static void onRetry(void* data, uint64_t expirations);
    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onProcess(void* data);

    // The loop's thread.
    void connect();
    void disconnect();
    void retryIn(double seconds);
    void say(const std::string& line, bool problem);
    void fill();

    const std::shared_ptr<SoundRing> ring_;
    const std::string description_;
    std::unique_ptr<DriftCompensator> compensator_; // the loop's thread
    pw_thread_loop* loop_ = nullptr;
    spa_source* retry_ = nullptr;

    // The loop's thread only.
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* node_ = nullptr;
    spa_hook coreListener_{};
    spa_hook nodeListener_{};
    bool published_ = false;
    bool toldMissing_ = false; // the missing daemon has been reported since the node last existed
};

} // namespace tavlo
