/*
 * Opens a microphone as a PipeWire stream and hands its sound out in frames of the size the caller
 * asks for. Two threads meet at samples_: the PipeWire thread enters at onProcess, and captured()
 * appends under lock_ and signals arrived_; the reading thread waits in read() until a whole frame
 * is there and takes it from the front. The constructor connects the stream before it starts the
 * thread, and close() takes everything down again, for the destructor as well as for a start that
 * failed.
 */
#include "phone/PipeWireAudioSource.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Error.h"
#include "TavloCore/audio/AudioFormat.h"
#include "phone/CaptureFailure.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>

namespace tavlo {

namespace {

// More than this waiting means nobody reads: the oldest goes.
constexpr size_t maxWaiting = AudioFormat::sampleRate;

} // namespace

// Each object is made only if the one before it exists, so a failure at any step leaves result
// negative and meets the single check at the end.
PipeWireAudioSource::PipeWireAudioSource(std::string device) : device_(std::move(device)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("phone-microphone", nullptr);
    pw_thread_loop_lock(loop_);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    core_ = context_ ? pw_context_connect(context_, nullptr, 0) : nullptr;
    if (core_) {
        pw_properties* properties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                              "Communication", PW_KEY_APP_NAME, "tavlo-phone", nullptr);
        if (device_ != "default")
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, device_.c_str());
        stream_ = pw_stream_new(core_, "tavlo-phone microphone", properties);
    }
    int result = -1;
    if (stream_) {
        // PipeWire keeps a pointer to this table, not a copy, so it has to outlive the
        // constructor.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = onProcess;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        uint8_t space[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = AudioFormat::sampleRate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                                   pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
    }
    pw_thread_loop_unlock(loop_);
    if (result < 0) {
        // The destructor does not run for a constructor that throws.
        close();
        fail(CaptureFailure::noMicrophone);
    }
    pw_thread_loop_start(loop_);
}

PipeWireAudioSource::~PipeWireAudioSource() {
    close();
}

void PipeWireAudioSource::close() {
    if (!loop_)
        return;
    // Waits for the thread to end, so the loop's lock must not be held here. Afterwards no
    // callback can touch the stream while it is destroyed.
    pw_thread_loop_stop(loop_);
    if (stream_) {
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
    }
    if (core_)
        pw_core_disconnect(core_);
    if (context_)
        pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    pw_deinit();
}

void PipeWireAudioSource::onProcess(void* data) {
    static_cast<PipeWireAudioSource*>(data)->captured();
}

void PipeWireAudioSource::captured() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer)
        return;
    const spa_data& block = buffer->buffer->datas[0];
    if (block.data && block.chunk) {
        // An offset past the end is cut to maxsize, which leaves a size of 0, so no pair of values
        // reads beyond the block.
        const uint32_t offset = std::min(block.chunk->offset, block.maxsize);
        const uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
        const auto* samples =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(block.data) + offset);
        {
            std::lock_guard guard(lock_);
            samples_.insert(samples_.end(), samples, samples + size / sizeof(float));
            while (samples_.size() > maxWaiting)
                samples_.pop_front();
        }
        arrived_.notify_all();
    }
    // Needed for every buffer taken, even one without data, or the stream runs out of buffers to
    // fill.
    pw_stream_queue_buffer(stream_, buffer);
}

std::optional<double> PipeWireAudioSource::read(std::span<float> frame) {
    std::unique_lock guard(lock_);
    // A partial frame does not end the wait, and it stays queued after a timeout. A frame longer
    // than maxWaiting could never fill, because captured() trims the queue to that length.
    if (!arrived_.wait_for(guard, std::chrono::duration<double>(stallSeconds),
                           [&] { return samples_.size() >= frame.size(); }))
        return std::nullopt;
    // With 1440 samples waiting and a frame of 960, 480 stay queued and the time returned is (960
    // + 480) / 48000 = 0.03 s before now.
    std::copy_n(samples_.begin(), frame.size(), frame.begin());
    samples_.erase(samples_.begin(), samples_.begin() + long(frame.size()));
    // The frame's first sample was captured before everything after it that came already.
    return monotonicNow() - double(frame.size() + samples_.size()) / AudioFormat::sampleRate;
}

std::string PipeWireAudioSource::describe() const {
    return device_ == "default" ? "the default microphone (PipeWire)"
                                : "microphone " + device_ + " (PipeWire)";
}

} // namespace tavlo
