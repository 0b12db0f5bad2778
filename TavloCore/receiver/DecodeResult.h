#pragma once

namespace tavlo {

// What decoding one access unit came to, and so what the caller must do about it.
enum class DecodeResult {
    published,     // a picture went to the camera
    waitingForKey, // skipped: the stream can only resume at a key frame; keep asking for one
    needsKeyFrame, // this frame failed to decode: ask the phone for a key frame now
    dropped,       // nothing came of it (no configuration, no slices, no output yet): nothing to do
};

const char* describe(DecodeResult result);

} // namespace tavlo
