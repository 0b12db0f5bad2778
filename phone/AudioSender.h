#pragma once

#include "phone/AudioSource.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tavlo {

class StreamServer;

// Takes the phone's sound 20 ms at a time, encodes it with Opus and offers each packet to the stream
// server, on its own thread "phone-audio".
class AudioSender {
public:
    // `ended` is called once, on the sender's thread, when the source fails for good.
    AudioSender(std::unique_ptr<AudioSource> source, std::weak_ptr<StreamServer> server,
                std::function<void()> ended);
    ~AudioSender();
    AudioSender(const AudioSender&) = delete;
    AudioSender& operator=(const AudioSender&) = delete;

    // Throws Error<AudioError> when the encoder cannot be made.
    void start();
    // Ends the thread and waits for it (at most one 20 ms read).
    void stop();

private:
    void run();

    std::unique_ptr<AudioSource> source_;
    std::weak_ptr<StreamServer> server_;
    std::function<void()> ended_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tavlo
