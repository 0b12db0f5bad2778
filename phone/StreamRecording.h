#pragma once

#include "TavloCore/Bytes.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tavlo {

// A copy of the video the phone serves, as a raw H.264 elementary stream: each configuration's
// parameter sets and each access unit in Annex B, in the order the encoder delivers them, so that a
// player or a bench can decode the very stream the computer got.
class StreamRecording {
public:
    StreamRecording() = default;
    ~StreamRecording();
    StreamRecording(const StreamRecording&) = delete;
    StreamRecording& operator=(const StreamRecording&) = delete;

    // Creates (or empties) the file; false when it cannot be written.
    bool open(const std::string& path);
    // The parameter sets of a configuration, or an access unit; from any thread.
    void append(ByteView annexB);
    // Whether every append so far reached the file.
    bool intact();

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool intact_ = true;
};

} // namespace tavlo
