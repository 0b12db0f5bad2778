#pragma once

#include "TavloCore/Bytes.h"

#include <memory>

namespace tavlo {

class PixelBuffer;

// The picture viewers see while no phone sends frames: a dark blue gradient with "Waiting for your
// phone" and how to start it, 1920 × 1080 BGRA with premultiplied alpha, 7680 bytes per row.
namespace IdlePicture {

inline constexpr int width = 1920;
inline constexpr int height = 1080;
inline constexpr int bytesPerRow = width * 4;
inline constexpr const char* title = "Waiting for your phone";
inline constexpr const char* subtitle = "Open Tavlo on your phone and start the camera.";

// All zero (transparent black) when the drawing surface cannot be made.
Bytes draw();

// The picture drawn and converted once to the camera's layout (planar 4:2:0, BT.709 video range), in
// shared memory of its own: idle frames send this one picture again and again, copying nothing.
// Throws Error<PictureError> when the memory cannot be made, Error<ServiceError> cannotConvert when
// libswscale cannot convert the picture.
std::shared_ptr<PixelBuffer> planar();

} // namespace IdlePicture

} // namespace tavlo
