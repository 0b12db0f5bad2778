#pragma once

#include "camera-extension/CameraUser.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// Where video applications find the camera right now, as its outputs report it: the loopback device's
// path while frames are written to one, the PipeWire node's name while it is published; and the
// programs the PipeWire node is linked to. Read by the object interface as the device's "outputs" and
// "users" properties. Any thread.
class CameraOutputs {
public:
    // Longest name passed on, in bytes; longer ones are cut at a character's start.
    static constexpr size_t maxUserName = 128;
    // The "users" text never grows beyond this, so that it always fits one reply.
    static constexpr size_t maxUsersText = 2048;

    void setLoopback(std::optional<std::string> path);
    void setPipeWire(std::optional<std::string> nodeName);
    void setPipeWireUsers(std::vector<CameraUser> users);

    // One line per output that runs: "loopback /dev/video10", "pipewire tavlo_phone_webcam".
    std::string text() const;
    // One line per user: its process id (0 when unknown), a space, its name ("4242 gst-launch-1.0").
    // Names lose their control characters, and end within maxUserName bytes; users that no longer fit
    // in maxUsersText are left out.
    std::string usersText() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> loopback_;   // guarded by lock_
    std::optional<std::string> pipewire_;   // guarded by lock_
    std::vector<CameraUser> pipewireUsers_; // guarded by lock_
};

} // namespace tavlo
