/*
 * Runs one thread that reads a frame of sound, encodes it and offers the packet to the stream
 * server. The source's blocking read sets the pace, so the loop has no timer. The thread ends when
 * stop() sets the flag, or by itself after reporting a failed source or encoder through ended_.
 */
#include "phone/AudioSender.h"

#include "TavloCore/Thread.h"
#include "TavloCore/audio/AudioEncoder.h"
#include "TavloCore/audio/AudioError.h"
#include "TavloCore/audio/AudioFormat.h"
#include "TavloCore/sender/StreamServer.h"

#include <cmath>
#include <vector>

namespace tavlo {

AudioSender::AudioSender(std::unique_ptr<AudioSource> source, std::weak_ptr<StreamServer> server,
                         std::function<void()> ended)
    : source_(std::move(source)), server_(std::move(server)), ended_(std::move(ended)) {}

AudioSender::~AudioSender() {
    stop();
}

void AudioSender::start() {
    // The thread stays joinable after its loop has ended by itself, so until stop() joins it
    // another start does nothing.
    if (thread_.joinable())
        return;
    auto encoder = std::make_shared<AudioEncoder>(); // made here, so a refusal reaches the caller
    thread_ = std::thread([this, encoder] {
        nameCurrentThread("phone-audio");
        std::vector<float> frame(AudioFormat::frameSamples);
        while (!stopping_.load()) {
            const std::optional<double> captured = source_->read(frame);
            if (!captured) {
                // Runs on this thread, so the callback must not call stop(): the thread would join
                // itself.
                if (ended_)
                    ended_();
                return;
            }
            Bytes packet;
            try {
                packet = encoder->encode(frame);
            } catch (const Error<AudioError>&) {
                if (ended_)
                    ended_();
                return;
            }
            // Capture times run on the monotonic clock in microseconds, like the frames' pts.
            if (auto server = server_.lock())
                server->offerAudio(std::move(packet), int64_t(std::llround(*captured * 1e6)));
        }
    });
}

void AudioSender::stop() {
    stopping_.store(true);
    if (thread_.joinable())
        thread_.join();
}

} // namespace tavlo
