#pragma once

#include "TavloCore/DispatchQueue.h"
#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/interface/VideoFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tavlo {

class PixelBuffer;
class SinkQueue;
class SoundRing;

// The application's end of the frame channel into the virtual camera. It finds the device "Phone
// Webcam" through the camera's object interface, takes its last stream as the sink, copies and starts
// the sink's buffer queue, and turns each decoded picture into an entry of that queue, or drops it.
//
// Every request to the camera service can wait (up to the object interface's time-out) and so runs on
// the bridge's own serial queue "webcam.bridge"; the frame path only asks for an attach. enqueue reads
// an atomic state and the shared ring, takes no lock that a request holds and never waits for the
// service: a full ring, a stopped service or a detached bridge drops the frame, counted. A service
// found gone (its socket closed) moves the bridge back to detached, so the next attach finds the
// service that replaced it. Every failure is otherwise silent.
class CameraBridge {
public:
    static constexpr const char* cameraName = "Phone Webcam";
    // After its service went away, the bridge looks for the next one this often, for this long.
    static constexpr double reattachInterval = 0.25;
    static constexpr double reattachSeconds = 5;

    enum class State {
        detached,
        attaching, // an attach is running on the bridge's queue
        attached,
    };

    struct Counts {
        uint64_t enqueued = 0;
        uint64_t dropped = 0; // not attached, ring full, or refused
        uint64_t attaches = 0;
    };

    CameraBridge();
    explicit CameraBridge(std::shared_ptr<CameraObjects> objects);
    ~CameraBridge();
    CameraBridge(const CameraBridge&) = delete;
    CameraBridge& operator=(const CameraBridge&) = delete;

    // Attaches on the bridge's queue and waits for the outcome: true when attached, also when it
    // already was. For callers that may wait (tools, tests); never from the frame path.
    bool attach();
    // Detaches on the bridge's queue and waits for it.
    void detach();
    // Asks for an attach and returns at once; it does nothing when the bridge is attached by the time
    // it runs, and a request while another waits adds nothing.
    void requestAttach();
    // Asks for a detach and returns at once.
    void requestDetach();

    // One decoded picture with its presentation time in seconds; never waits. Called from one thread at
    // a time (the engine's decoder lock serialises its callers).
    void enqueue(std::shared_ptr<PixelBuffer> image, double time);

    // The phone's sound (48 kHz mono) for the microphone node; never waits. False when it went nowhere:
    // not attached, or the service has no microphone. Called from one thread at a time.
    bool enqueueSound(std::span<const float> samples);

    State state() const { return state_.load(std::memory_order_acquire); }
    Counts counts() const;

    // Runs `work` on the bridge's queue after everything asked before it: for tests that wait for an
    // asynchronous request to be done.
    void sync(const DispatchQueue::Work& work) { queue_.sync(work); }

private:
    // What one attachment holds; replaced as a whole, read by enqueue through a copy of the pointer.
    struct Attachment {
        uint32_t device = 0;
        uint32_t sink = 0;
        std::shared_ptr<SinkQueue> queue;
        std::optional<VideoFormat> format; // enqueue's thread only: from the first frame
        std::shared_ptr<SoundRing> sound;  // none when the service has no microphone
    };

    // On queue_.
    bool attachHere();
    void detachHere();
    // The frame path found the service gone and set the state to detached: the attachment goes (on
    // queue_), unless a newer one replaced it meanwhile.
    void lost(const std::shared_ptr<Attachment>& attachment);
    // Attaches again every reattachInterval until attached, detached on purpose, or `until`.
    void retryAttach(double until);

    const std::shared_ptr<CameraObjects> objects_; // used on queue_ only
    bool wanted_ = false; // queue_ only: the last request was an attach, not a detach
    std::atomic<State> state_{State::detached};
    std::atomic<bool> attachAsked_{false}; // an attach request waits on queue_
    std::atomic<uint64_t> enqueued_{0}, dropped_{0}, attaches_{0};
    // Guards only the pointer, never a request: held for a copy or a swap.
    mutable std::mutex attachmentLock_;
    std::shared_ptr<Attachment> attachment_; // guarded by attachmentLock_; present while attached
    DispatchQueue queue_;                    // last: its thread ends before the fields above go
};

} // namespace tavlo
