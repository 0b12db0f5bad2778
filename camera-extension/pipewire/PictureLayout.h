#pragma once

#include "camera-extension/pipewire/I420Planes.h"

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace tavlo {

// Writes the camera's I420 pictures in one of the layouts the PipeWire camera offers, each packed in
// one block without padding: I420 itself (a plane-by-plane copy), NV12 (chroma interleaved) or YUY2
// (4:2:2 packed, each chroma row used for two picture rows). The repacks are libswscale's unscaled
// paths. Used by one thread at a time.
class PictureLayout {
public:
    enum class Kind { i420, nv12, yuy2 };

    // Widths are multiples of 16 and heights even: libswscale's repack writes whole vectors of 16 pixels,
    // past the end of a narrower row. Throws Error<ServiceError>: unsupportedSize for another size,
    // cannotConvert when libswscale cannot repack this one.
    PictureLayout(Kind kind, int width, int height);
    ~PictureLayout();
    PictureLayout(const PictureLayout&) = delete;
    PictureLayout& operator=(const PictureLayout&) = delete;

    Kind kind() const { return kind_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes per row of the first plane, and of one whole picture.
    int stride() const;
    size_t size() const;

    // Writes `picture` into `target` (at least size() bytes). A picture of another size is refused
    // (false): the camera has one size.
    bool write(const I420Planes& picture, uint8_t* target);

private:
    Kind kind_;
    int width_, height_;
    SwsContext* context_ = nullptr; // the repacks only
};

} // namespace tavlo
