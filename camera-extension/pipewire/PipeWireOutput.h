#pragma once

#include "camera-extension/pipewire/LatestFrame.h"
#include "camera-extension/pipewire/PictureLayout.h"
#include "camera-extension/pipewire/PipeWireUsers.h"
#include "camera-extension/pipewire/SurfacePlanes.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavlo {

class ExtensionStream;

// Publishes the source stream as a PipeWire camera: one node of class Video/Source and role Camera,
// which the desktop's Camera portal offers to browsers and sandboxed applications, no kernel module
// needed. It offers I420 (the camera's own layout), NV12 and YUY2 at the camera's size and 30 frames
// per second, in shared-memory (memfd) buffers, and drives its readers itself: each frame of the
// stream, idle pictures included, is one cycle of the graph, so readers get the camera's own pace.
// While at least one reader streams it counts as one viewer of the stream. Everything PipeWire runs
// on the thread "webcam-pipewire"; the camera's queue only leaves the newest frame and rings. Without
// a PipeWire daemon it says so once and tries again every `retrySeconds`, so a PipeWire started or
// restarted later gets the node back by itself. It also follows which programs read the node.
class PipeWireOutput {
public:
    static constexpr const char* nodeName = "tavlo_phone_webcam";
    static constexpr const char* iconName = "camera-web";
    static constexpr double retrySeconds = 0.5;

    enum class Status {
        connecting,  // looking for PipeWire, or the node is on its way
        published,   // the node exists
        unavailable, // no PipeWire now; looked for again later
    };
    // Called on the output's thread, with no lock held, on each change.
    using StatusHook = std::function<void(Status)>;
    // Called on the output's thread, with no lock held, whenever the programs reading the node change;
    // an empty list when PipeWire goes.
    using UsersHook = PipeWireUsers::Hook;

    // `description` is the node's name as users read it ("Phone Webcam").
    PipeWireOutput(ExtensionStream& stream, std::string description, StatusHook statusHook = {},
                   UsersHook usersHook = {});
    ~PipeWireOutput();
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    // Waits up to `seconds` for the first answer: the node published, or no PipeWire. Lets the service
    // tell its first clients where the camera is. False on time-out.
    bool waitUntilSettled(double seconds);

private:
    static void onFrame(void* data, int fd, uint32_t mask);
    static void onStop(void* data, uint64_t count);
    static void onRetry(void* data, uint64_t expirations);
    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);

    void run();
    void connect();
    void disconnect();
    void retryIn(double seconds);
    void followUsersOf(uint32_t node);
    void setStatus(Status status, const std::string& why);
    void startViewing();
    void stopViewing();
    void negotiated(const spa_pod* format);
    void sendFrame();

    ExtensionStream& stream_;
    const std::string description_;
    const StatusHook statusHook_;
    const UsersHook usersHook_;
    std::shared_ptr<LatestFrame> frames_;
    pw_loop* loop_ = nullptr;          // made before the thread starts; then the thread's
    spa_source* frameReady_ = nullptr; // frames_ has a frame
    spa_source* stop_ = nullptr;       // rung by the destructor
    spa_source* retry_ = nullptr;      // the output's thread
    std::atomic<bool> closing_{false};
    std::mutex settleLock_;
    std::condition_variable settledChanged_;
    bool settled_ = false; // guarded by settleLock_: the first status other than connecting came

    // The output's thread only.
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* node_ = nullptr;
    spa_hook coreListener_{};
    spa_hook nodeListener_{};
    std::unique_ptr<PipeWireUsers> users_;  // while connected
    std::unique_ptr<PictureLayout> layout_; // the negotiated layout
    bool viewing_ = false;
    Status status_ = Status::connecting;
    bool told_ = false; // the reason for the current state has been printed
    uint64_t sequence_ = 0;

    std::thread thread_;
};

} // namespace tavlo
