#pragma once

#include "phone/AudioSource.h"

#include <pipewire/pipewire.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace tavlo {

// Sound from a microphone through PipeWire: a capture stream of 48 kHz mono float samples from the
// node named `device` ("default": the one the session chooses). PipeWire converts whatever the
// microphone gives. Its callbacks run on the thread "phone-microphone"; read() waits for them.
class PipeWireAudioSource : public AudioSource {
public:
    // A microphone silent this long has failed for good (unplugged, or PipeWire gone).
    static constexpr double stallSeconds = 3;

    // Throws Error<CaptureFailure> noMicrophone when PipeWire or the stream cannot start.
    explicit PipeWireAudioSource(std::string device);
    ~PipeWireAudioSource() override;
    PipeWireAudioSource(const PipeWireAudioSource&) = delete;
    PipeWireAudioSource& operator=(const PipeWireAudioSource&) = delete;

    std::optional<double> read(std::span<float> frame) override;
    std::string describe() const override;

private:
    static void onProcess(void* data);
    void captured();
    void close();

    const std::string device_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<float> samples_; // guarded by lock_: captured and not yet read
};

} // namespace tavlo
