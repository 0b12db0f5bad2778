#include "camera-extension/CameraOutputs.h"

namespace tavlo {

void CameraOutputs::setLoopback(std::optional<std::string> path) {
    std::lock_guard guard(lock_);
    loopback_ = std::move(path);
}

void CameraOutputs::setPipeWire(std::optional<std::string> nodeName) {
    std::lock_guard guard(lock_);
    pipewire_ = std::move(nodeName);
}

std::string CameraOutputs::text() const {
    std::lock_guard guard(lock_);
    std::string lines;
    if (loopback_)
        lines += "loopback " + *loopback_ + "\n";
    if (pipewire_)
        lines += "pipewire " + *pipewire_ + "\n";
    return lines;
}

} // namespace tavlo
