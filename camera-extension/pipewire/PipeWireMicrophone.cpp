/*
 * Offers a PipeWire audio source fed from the SoundRing and rebuilds it after a failure. The
 * constructor makes the loop, the timer and the context and tries connect() once; after that the
 * work arrives as callbacks on the loop's thread. The error callbacks tear nothing down
 * themselves: they arm the retry timer, and onRetry() drops the old core and stream before
 * connecting anew. While a reader listens, each process callback runs fill(), which moves samples
 * from the ring through the compensator into a PipeWire buffer.
 */
#include "camera-extension/pipewire/PipeWireMicrophone.h"

#include "TavloCore/audio/AudioFormat.h"
#include "TavloCore/audio/DriftCompensator.h"
#include "camera-extension/interface/SoundRing.h"
#include "camera-extension/pipewire/LoopTimer.h"
#include "camera-extension/pipewire/PipeWireStartLock.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavlo {

PipeWireMicrophone::PipeWireMicrophone(std::shared_ptr<SoundRing> ring, std::string description)
    : ring_(std::move(ring)), description_(std::move(description)),
      compensator_(std::make_unique<DriftCompensator>(delaySamples)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("webcam-microphone", nullptr);
    pw_thread_loop_lock(loop_);
    retry_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), onRetry, this);
    {
        std::lock_guard start(pipeWireStartLock());
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    }
    if (!context_)
        say(std::string("no PipeWire microphone: PipeWire cannot start here (") + std::strerror(errno) + ")",
            true);
    else
        connect();
    // The first connect() ran on the constructing thread under the lock; callbacks are dispatched
    // only once the loop's thread starts below.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_start(loop_);
}

PipeWireMicrophone::~PipeWireMicrophone() {
    // Teardown goes from the inside out: stream and core, then their context, then the timer, and
    // the loop last.
    pw_thread_loop_lock(loop_);
    disconnect();
    if (context_)
        pw_context_destroy(context_);
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
    // Stopping joins the loop's thread, which needs this lock to finish, so the lock must be
    // released first.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_thread_loop_destroy(loop_);
    pw_deinit();
}

// One flag silences repeats: a node refused every half second is reported once, and further
// problems stay quiet until a line that is no problem, such as the published one, clears the flag.
void PipeWireMicrophone::say(const std::string& line, bool problem) {
    if (problem && toldMissing_)
        return;
    toldMissing_ = problem;
    std::fprintf(stderr, "tavlo-camera: %s\n", line.c_str());
}

void PipeWireMicrophone::connect() {
    {
        std::lock_guard start(pipeWireStartLock());
        core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_APP_NAME, "Tavlo", nullptr), 0);
    }
    if (!core_) {
        // The camera's line says that PipeWire is not running, for both nodes.
        toldMissing_ = true;
        retryIn(retrySeconds);
        return;
    }
    // Static because the listener keeps a pointer to the table, which must outlive this call.
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = onCoreError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);

    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Communication",
        PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION,
        description_.c_str(), PW_KEY_NODE_NICK, description_.c_str(), PW_KEY_MEDIA_ICON_NAME, iconName,
        PW_KEY_AUDIO_CHANNELS, "1", PW_KEY_AUDIO_RATE, "48000", nullptr);
    // The stream takes ownership of `properties`, so they are not freed here, even on failure.
    node_ = pw_stream_new(core_, description_.c_str(), properties);
    if (!node_) {
        say(std::string("PipeWire refused the microphone node (") + std::strerror(errno) + ")", true);
        disconnect();
        retryIn(retrySeconds);
        return;
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.process = onProcess;
        return e;
    }();
    pw_stream_add_listener(node_, &nodeListener_, &streamEvents, this);

    uint8_t space[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = AudioFormat::sampleRate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // Without the real-time process flag, onProcess runs on the loop's thread like the other
    // callbacks, so fill() and onStateChanged() can share the compensator without a lock.
    // MAP_BUFFERS makes the buffer memory reachable through `data`.
    const int result = pw_stream_connect(node_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (result < 0) {
        say(std::string("PipeWire refused the microphone node (") + std::strerror(-result) + ")", true);
        disconnect();
        retryIn(retrySeconds);
    }
}

// Copes with a half-built connection, since each part is checked for null. The stream goes before
// the core it was made on, and each listener is removed first so that destroying the object calls
// nothing back.
void PipeWireMicrophone::disconnect() {
    // Lets the next node announce itself again.
    published_ = false;
    if (node_) {
        spa_hook_remove(&nodeListener_);
        pw_stream_destroy(node_);
        node_ = nullptr;
    }
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
}

// No interval is given, so the timer fires once; each failed attempt has to arm it anew.
void PipeWireMicrophone::retryIn(double seconds) {
    timespec at = loopTimerAfter(seconds);
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &at, nullptr, false);
}

void PipeWireMicrophone::onRetry(void* data, uint64_t) {
    auto* self = static_cast<PipeWireMicrophone*>(data);
    self->disconnect();
    self->connect();
}

void PipeWireMicrophone::onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireMicrophone*>(data);
    // Errors on other objects do not end the connection; a failure of the stream itself reaches
    // onStateChanged().
    if (id != PW_ID_CORE)
        return;
    // The daemon went away: the camera's node says so, and both come back when it runs again.
    if (res == -EPIPE)
        self->toldMissing_ = true;
    else
        self->say(std::string("PipeWire failed: ") + (message ? message : std::strerror(-res)), true);
    // The rebuild waits for the timer because destroying the core inside its own callback would
    // pull it from under the caller. A delay of 0 becomes 1 ns in loopTimerAfter(), as a zero time
    // would disarm the timer.
    self->retryIn(res == -EPIPE ? 0 : retrySeconds);
}

void PipeWireMicrophone::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                        const char* error) {
    auto* self = static_cast<PipeWireMicrophone*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        self->say(std::string("the PipeWire microphone failed: ") + (error ? error : "unknown error"), true);
        self->retryIn(retrySeconds);
    } else if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !self->published_) {
        self->published_ = true;
        self->say(std::string("PipeWire microphone \"") + self->description_ + "\" published as node " +
                      nodeName,
                  false);
    }
    // A reader that comes later hears the sound of then, not what waited meanwhile.
    if (state != PW_STREAM_STATE_STREAMING)
        self->compensator_->reset();
}

void PipeWireMicrophone::onProcess(void* data) {
    static_cast<PipeWireMicrophone*>(data)->fill();
}

void PipeWireMicrophone::fill() {
    // Taken before asking for a buffer, so a cycle that gets none still moves the new sound out of
    // the ring.
    compensator_->push(ring_->take());
    pw_buffer* buffer = pw_stream_dequeue_buffer(node_);
    if (!buffer)
        return;
    spa_data& block = buffer->buffer->datas[0];
    if (!block.data) {
        // A dequeued buffer has to go back even when unused, or the stream would run out of them.
        pw_stream_queue_buffer(node_, buffer);
        return;
    }
    uint32_t samples = block.maxsize / sizeof(float);
    // Zero means no particular amount is asked for, and the whole block is filled. With 8,192
    // bytes there is room for 2,048 samples; a request for 1,024 then gives a chunk of 4,096
    // bytes. In mono, one frame is one sample.
    if (buffer->requested)
        samples = std::min(samples, uint32_t(buffer->requested));
    compensator_->pull(std::span(static_cast<float*>(block.data), samples));
    block.chunk->offset = 0;
    block.chunk->stride = sizeof(float);
    block.chunk->size = samples * sizeof(float);
    pw_stream_queue_buffer(node_, buffer);
}

} // namespace tavlo
