/*
 * Keeps the latest report of where the camera can be found and who uses it, and renders it as
 * lines of text on request. Setters replace a whole value, and an empty optional removes its line;
 * one lock covers both sides.
 */
#include "camera-extension/CameraOutputs.h"

namespace tavlo {

namespace {

// `name` as one line: no control characters (a newline would start a user of its own), at most
// maxUserName bytes, never ending inside a UTF-8 sequence.
std::string oneLine(const std::string& name) {
    std::string line;
    for (char c : name)
        if (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7f)
            line += c;
    if (line.size() > CameraOutputs::maxUserName) {
        size_t end = CameraOutputs::maxUserName;
        // line[end] is the first byte cut off. For a three-byte character at 127 to 129, byte 128
        // is a continuation, so end drops to 127 and the whole character goes.
        while (end > 0 && (uint8_t(line[end]) & 0xc0) == 0x80)
            --end;
        line.resize(end);
    }
    return line;
}

} // namespace

void CameraOutputs::setLoopback(std::optional<std::string> path) {
    std::lock_guard guard(lock_);
    loopback_ = std::move(path);
}

void CameraOutputs::setPipeWire(std::optional<std::string> nodeName) {
    std::lock_guard guard(lock_);
    pipewire_ = std::move(nodeName);
}

void CameraOutputs::setPipeWireUsers(std::vector<CameraUser> users) {
    std::lock_guard guard(lock_);
    pipewireUsers_ = std::move(users);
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

std::string CameraOutputs::usersText() const {
    std::lock_guard guard(lock_);
    std::string lines;
    for (const CameraUser& user : pipewireUsers_) {
        std::string line = std::to_string(user.pid > 0 ? user.pid : 0) + " " + oneLine(user.name) + "\n";
        // Ends the list at the first user that does not fit, even if a later, shorter one would.
        if (lines.size() + line.size() > maxUsersText)
            break;
        lines += line;
    }
    return lines;
}

} // namespace tavlo
