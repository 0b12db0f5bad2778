#pragma once

#include <cstdint>

namespace tavlo {

// One picture in planar YUV 4:2:0 (I420: Y, then U, then V, the chroma planes at half width and half
// height), as the camera's pictures reach its outputs. Each plane has its own start and row pitch, so
// a picture may sit in one buffer or three. Borrowed: valid only as long as the picture it points into.
struct I420Planes {
    int width = 0;
    int height = 0;
    const uint8_t* data[3] = {};
    int stride[3] = {};
};

} // namespace tavlo
