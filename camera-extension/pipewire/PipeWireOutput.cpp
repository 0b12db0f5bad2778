/*
 * Runs a PipeWire video source on a thread of its own and passes the camera's frames to it.
 * connect() builds the core, the user tracker and the stream. A failure there, or one reported
 * later by a callback, arms a one-shot timer, and onRetry tears down what is left and connects
 * again. Stream states decide when the output counts as a viewer, and negotiated() fixes the
 * picture layout. A new frame wakes the loop in onFrame, which triggers a cycle, and sendFrame
 * copies the frame into a PipeWire buffer. Apart from construction, destruction and
 * waitUntilSettled, all of it belongs to the loop's thread.
 */
#include "camera-extension/pipewire/PipeWireOutput.h"

#include "TavloCore/Thread.h"
#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"
#include "camera-extension/pipewire/LoopTimer.h"
#include "camera-extension/pipewire/PipeWireStartLock.h"

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tavlo {

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerSecond = 30;

// One object per layout, in the order of preference: readers (browsers' PipeWire cameras among them) read
// each object's layout as one of the camera's formats.
const spa_pod* offeredFormat(spa_pod_builder& builder, uint32_t layout) {
    // Size and rate are single values, not ranges, so a reader can choose only the layout.
    // Successive calls with one builder append to the same memory, which must outlive the returned
    // pods.
    spa_rectangle size{uint32_t(width), uint32_t(height)};
    spa_fraction rate{uint32_t(framesPerSecond), 1};
    return static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,     //
                                   SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),     //
                                   SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), //
                                   SPA_FORMAT_VIDEO_format, SPA_POD_Id(layout),                //
                                   SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),            //
                                   SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

// Must know each layout that connect() offers. An empty result makes negotiated() refuse the
// format, and then no frame is sent.
std::optional<PictureLayout::Kind> kindOf(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_I420:
        return PictureLayout::Kind::i420;
    case SPA_VIDEO_FORMAT_NV12:
        return PictureLayout::Kind::nv12;
    case SPA_VIDEO_FORMAT_YUY2:
        return PictureLayout::Kind::yuy2;
    default:
        return std::nullopt;
    }
}

} // namespace

PipeWireOutput::PipeWireOutput(ExtensionStream& stream, std::string description, StatusHook statusHook,
                               UsersHook usersHook)
    : stream_(stream), description_(std::move(description)), statusHook_(std::move(statusHook)),
      usersHook_(std::move(usersHook)) {
    // Paired with the pw_deinit() that ends the destructor, so all other PipeWire calls here fall
    // between the two.
    pw_init(nullptr, nullptr);
    frames_ = std::make_shared<LatestFrame>();
    loop_ = pw_loop_new(nullptr);
    // The `false` leaves the descriptor open when the source is destroyed, as it belongs to
    // `frames_`.
    frameReady_ = pw_loop_add_io(loop_, frames_->readyFd(), SPA_IO_IN, false, onFrame, this);
    stop_ = pw_loop_add_event(loop_, onStop, this);
    retry_ = pw_loop_add_timer(loop_, onRetry, this);
    // Started last, since run() uses the loop, its sources and `frames_` at once.
    thread_ = std::thread([this] { run(); });
}

PipeWireOutput::~PipeWireOutput() {
    // Set before the event is rung, so the loop cannot wake for it, still read false and block
    // again.
    closing_ = true;
    pw_loop_signal_event(loop_, stop_);
    // The thread must be finished before its sources and loop are destroyed below. By then run()
    // has already released the stream, the core and the context.
    thread_.join();
    pw_loop_destroy_source(loop_, frameReady_);
    pw_loop_destroy_source(loop_, stop_);
    pw_loop_destroy_source(loop_, retry_);
    pw_loop_destroy(loop_);
    pw_deinit();
}

void PipeWireOutput::run() {
    nameCurrentThread("webcam-pipewire");
    pw_loop_enter(loop_);
    {
        std::lock_guard start(pipeWireStartLock());
        context_ = pw_context_new(loop_, nullptr, 0);
    }
    // Without a context the thread reports and ends. The retry timer serves failures that come
    // after this point, and it needs the loop below to be running. The destructor still works: its
    // event goes unread and join() returns.
    if (!context_) {
        setStatus(Status::unavailable,
                  std::string("PipeWire cannot start here (") + std::strerror(errno) + ")");
    } else {
        connect();
        // The timeout of -1 blocks until a source fires, so a change of `closing_` alone is not
        // noticed without the `stop_` event. Frames, retries and PipeWire's own traffic are all
        // dispatched from this call.
        while (!closing_)
            pw_loop_iterate(loop_, -1);
        disconnect();
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_loop_leave(loop_);
}

// Makes one attempt. Each failing path reports, releases what was built and arms the timer, so the
// caller has nothing to check. Success here only means the request is under way: `published` comes
// later, from onStateChanged.
void PipeWireOutput::connect() {
    {
        std::lock_guard start(pipeWireStartLock());
        core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_APP_NAME, "Tavlo", nullptr), 0);
    }
    if (!core_) {
        // Copied at once, because the string work below may change errno.
        int error = errno;
        // The microphone beside the camera says nothing of its own about it: one line for both.
        std::string why = "no PipeWire camera or microphone: PipeWire is not running";
        // No daemon gives one of these; anything else is worth its own words.
        if (error != EHOSTDOWN && error != ENOENT && error != ECONNREFUSED)
            why += std::string(" (") + std::strerror(error) + ")";
        setStatus(Status::unavailable, why + "; the other outputs work as before");
        retryIn(retrySeconds);
        return;
    }
    // Static because the listener keeps a pointer to this table after connect() returns. The same
    // goes for `streamEvents`.
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = onCoreError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);
    // Needs a live core. It reports nobody until onStateChanged gives it the node's number, which
    // is not known yet.
    users_ = std::make_unique<PipeWireUsers>(core_, usersHook_);

    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                          "Camera", PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, nodeName,
                          PW_KEY_NODE_DESCRIPTION, description_.c_str(), PW_KEY_NODE_NICK,
                          description_.c_str(), PW_KEY_MEDIA_ICON_NAME, iconName, nullptr);
    // The stream takes over `properties`, so they are not freed here, even on failure.
    node_ = pw_stream_new(core_, description_.c_str(), properties);
    if (!node_) {
        setStatus(Status::unavailable,
                  std::string("PipeWire refused the node (") + std::strerror(errno) + ")");
        disconnect();
        retryIn(retrySeconds);
        return;
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    pw_stream_add_listener(node_, &nodeListener_, &streamEvents, this);

    // The pods in `params` point into this array, so it has to stay in scope until
    // pw_stream_connect returns.
    uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    // I420 first: the camera's own layout, no repack.
    const spa_pod* params[] = {offeredFormat(builder, SPA_VIDEO_FORMAT_I420),
                               offeredFormat(builder, SPA_VIDEO_FORMAT_NV12),
                               offeredFormat(builder, SPA_VIDEO_FORMAT_YUY2)};
    // DRIVER lets onFrame start cycles with pw_stream_trigger_process. MAP_BUFFERS gives sendFrame
    // a usable `data` pointer for the memfd. Real-time processing is not requested, so onProcess
    // runs on this loop's thread and can use the members without a lock.
    int result =
        pw_stream_connect(node_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 3);
    // The result is a negative errno value, hence strerror(-result) instead of errno.
    if (result < 0) {
        setStatus(Status::unavailable,
                  std::string("PipeWire refused the node (") + std::strerror(-result) + ")");
        disconnect();
        retryIn(retrySeconds);
    }
}

// Releases in the reverse order of connect() and checks each part, so it may be called after a
// partial connect or twice in a row. Listeners are removed before their objects are destroyed, so
// that teardown does not call back into onStateChanged or onCoreError.
void PipeWireOutput::disconnect() {
    stopViewing();
    users_.reset(); // its proxies go before the core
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
    // With no layout, onFrame discards frames until the next connection has negotiated one.
    layout_.reset();
}

void PipeWireOutput::followUsersOf(uint32_t node) {
    if (users_)
        users_->setNode(node);
}

// No interval is given, so the timer fires once. Arming it again replaces the pending time, so
// several errors in a row lead to one reconnect.
void PipeWireOutput::retryIn(double seconds) {
    timespec at = loopTimerAfter(seconds);
    pw_loop_update_timer(loop_, retry_, &at, nullptr, false);
}

bool PipeWireOutput::waitUntilSettled(double seconds) {
    std::unique_lock guard(settleLock_);
    // The predicate covers an answer that came before the call as well as spurious wake-ups.
    // `settled_` is not set back, so after the first answer later calls return true at once.
    return settledChanged_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return settled_; });
}

// Prints one reason per status and calls the hook only on a change. With no daemon, the first
// failed attempt moves connecting to unavailable and prints. The next attempts find the status
// unchanged and `told_` true, so they stay silent. Once published, a new loss prints again.
void PipeWireOutput::setStatus(Status status, const std::string& why) {
    if (status != Status::connecting) {
        {
            std::lock_guard guard(settleLock_);
            settled_ = true;
        }
        // The lock is already released here, and the hook below also runs without it, so a hook
        // may call waitUntilSettled without deadlock.
        settledChanged_.notify_all();
    }
    bool changed = status != status_;
    if (changed)
        told_ = false;
    status_ = status;
    if (!told_ && !why.empty()) {
        std::fprintf(stderr, "tavlo-camera: %s\n", why.c_str());
        told_ = true;
    }
    if (changed && statusHook_)
        statusHook_(status);
}

// `viewing_` keeps addOutput and startStream matched one to one with the calls in stopViewing,
// however often PipeWire repeats a state.
void PipeWireOutput::startViewing() {
    if (viewing_)
        return;
    viewing_ = true;
    stream_.addOutput(frames_);
    stream_.source().startStream();
}

void PipeWireOutput::stopViewing() {
    if (!viewing_)
        return;
    viewing_ = false;
    stream_.source().stopStream();
    stream_.removeOutput(frames_.get());
    // Comes after the output is removed, so a leftover frame is not the first thing the next
    // reader sees.
    frames_->clear();
}

void PipeWireOutput::onFrame(void* data, int, uint32_t) {
    auto* self = static_cast<PipeWireOutput*>(data);
    // Done on both paths, before the decision, because the wake-up is used up even if the frame is
    // not wanted.
    self->frames_->acknowledge();
    // Each frame is one cycle of the graph this node drives; the cycle takes it in onProcess.
    if (!self->closing_ && self->viewing_ && self->node_ && self->layout_)
        pw_stream_trigger_process(self->node_);
    else
        self->frames_->clear();
}

void PipeWireOutput::onStop(void*, uint64_t) {
    // Nothing to do: waking the loop lets run() see `closing_`.
}

void PipeWireOutput::onRetry(void* data, uint64_t) {
    auto* self = static_cast<PipeWireOutput*>(data);
    // Runs from a timer and not from a stream or core callback, so the objects can be destroyed
    // here. After a failed pw_context_connect there is nothing to release and this does nothing.
    self->disconnect();
    if (!self->closing_)
        self->connect();
}

void PipeWireOutput::onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireOutput*>(data);
    // Errors with another id concern a single object, not the connection, and do not justify a
    // reconnect.
    if (id != PW_ID_CORE)
        return;
    // The daemon went away (or refused us): start over, outside this callback of the core.
    self->setStatus(Status::unavailable, res == -EPIPE ? "PipeWire went away; the PipeWire camera comes back "
                                                         "when it runs again"
                                                       : std::string("PipeWire failed: ") +
                                                             (message ? message : std::strerror(-res)));
    // A broken pipe means the connection is gone, so the first new attempt does not wait. If it
    // fails, connect() itself falls back to `retrySeconds`.
    self->retryIn(res == -EPIPE ? 0 : retrySeconds);
}

void PipeWireOutput::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireOutput*>(data);
    switch (state) {
    case PW_STREAM_STATE_ERROR:
        self->stopViewing();
        self->followUsersOf(SPA_ID_INVALID);
        self->setStatus(Status::unavailable,
                        std::string("the PipeWire camera failed: ") + (error ? error : "unknown error"));
        // The failed stream stays in place until onRetry, since it must not be destroyed inside
        // its own callback.
        self->retryIn(retrySeconds);
        break;
    case PW_STREAM_STATE_UNCONNECTED:
    case PW_STREAM_STATE_CONNECTING:
        self->stopViewing();
        self->followUsersOf(SPA_ID_INVALID);
        break;
    // The node exists but nobody is streaming. The first arrival here publishes it; later ones,
    // when the last reader stops, leave the status alone and only end the viewing.
    case PW_STREAM_STATE_PAUSED:
        self->stopViewing();
        self->followUsersOf(pw_stream_get_node_id(self->node_));
        self->setStatus(Status::published, std::string("PipeWire camera \"") + self->description_ +
                                               "\" published as node " + nodeName);
        break;
    case PW_STREAM_STATE_STREAMING:
        self->followUsersOf(pw_stream_get_node_id(self->node_));
        self->setStatus(Status::published, std::string("PipeWire camera \"") + self->description_ +
                                               "\" published as node " + nodeName);
        self->startViewing();
        break;
    }
}

void PipeWireOutput::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format)
        static_cast<PipeWireOutput*>(data)->negotiated(param);
}

// Leaves `layout_` set only when the format is one sendFrame can fill. A null format means the old
// one was withdrawn. Each early return leaves the layout empty, so frames are discarded, not
// written in the wrong shape.
void PipeWireOutput::negotiated(const spa_pod* format) {
    layout_.reset();
    if (!format)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(format, &info) < 0)
        return;
    auto kind = kindOf(info.format);
    if (!kind || info.size.width != uint32_t(width) || info.size.height != uint32_t(height))
        return;
    layout_ = std::make_unique<PictureLayout>(*kind, width, height);

    uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    const spa_pod* params[2];
    // Asks for 4 buffers and accepts 2 to 8. All planes share one block, which is why sendFrame
    // looks only at datas[0]. The data type is a bit mask, hence the shift.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, //
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks,
        SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(layout_->size())), //
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(layout_->stride()), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, //
                                   SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),    //
                                   SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    pw_stream_update_params(node_, params, 2);
}

void PipeWireOutput::onProcess(void* data) {
    static_cast<PipeWireOutput*>(data)->sendFrame();
}

// Everything that can rule out a frame is checked before a buffer is dequeued, because a dequeued
// buffer has to be queued again.
void PipeWireOutput::sendFrame() {
    auto item = frames_->take();
    if (!item || !item->sample.image || !layout_)
        return;
    auto planes = SurfacePlanes::of(*item->sample.image);
    if (!planes)
        return;
    // No free buffer: every one is still with the readers. The frame is dropped, never waited for.
    pw_buffer* buffer = pw_stream_dequeue_buffer(node_);
    if (!buffer)
        return;
    spa_data& block = buffer->buffer->datas[0];
    if (!block.data || block.maxsize < layout_->size() ||
        !layout_->write(*planes, static_cast<uint8_t*>(block.data))) {
        // The buffer still goes back to the stream, marked as holding no bytes, or the pool would
        // shrink by one with each failure.
        block.chunk->size = 0;
    } else {
        block.chunk->offset = 0;
        block.chunk->size = uint32_t(layout_->size());
        block.chunk->stride = layout_->stride();
        block.chunk->flags = 0;
    }
    // Null when the header was not negotiated for this buffer; the frame then goes out without a
    // timestamp.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = int64_t(item->hostTimeNs);
        header->dts_offset = 0;
        // Counts buffers queued with a header, so a frame dropped for want of a buffer leaves no
        // gap. It is not reset on reconnect.
        header->seq = sequence_++;
    }
    pw_stream_queue_buffer(node_, buffer);
}

} // namespace tavlo
