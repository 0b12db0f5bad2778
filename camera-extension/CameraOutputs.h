#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tavlo {

// Where video applications find the camera right now, as its outputs report it: the loopback device's
// path while frames are written to one, the PipeWire node's name while it is published. Read by the
// object interface as the device's "outputs" property. Any thread.
class CameraOutputs {
public:
    void setLoopback(std::optional<std::string> path);
    void setPipeWire(std::optional<std::string> nodeName);

    // One line per output that runs: "loopback /dev/video10", "pipewire tavlo_phone_webcam".
    std::string text() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> loopback_; // guarded by lock_
    std::optional<std::string> pipewire_; // guarded by lock_
};

} // namespace tavlo
