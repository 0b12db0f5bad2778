#include "phone/StreamRecording.h"

namespace tavlo {

StreamRecording::~StreamRecording() {
    if (file_)
        std::fclose(file_);
}

bool StreamRecording::open(const std::string& path) {
    std::lock_guard guard(lock_);
    file_ = std::fopen(path.c_str(), "wbe");
    intact_ = file_ != nullptr;
    return intact_;
}

void StreamRecording::append(ByteView annexB) {
    std::lock_guard guard(lock_);
    if (!file_ || !intact_)
        return;
    // Flushed with each unit, so that a phone that is killed leaves whole units behind.
    intact_ = std::fwrite(annexB.data(), 1, annexB.size(), file_) == annexB.size() && std::fflush(file_) == 0;
}

bool StreamRecording::intact() {
    std::lock_guard guard(lock_);
    return intact_;
}

} // namespace tavlo
