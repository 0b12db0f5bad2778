#pragma once

#include "TavloCore/video/PixelBuffer.h"
#include "TavloCore/video/PixelBufferPool.h"
#include "TavloCore/video/YuvPicture.h"

#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace tavlo {

// Turns a decoded picture upright, fits it into the output frame keeping its shape, centres it on black
// and writes it as planar 4:2:0 (BT.709, video range: see PixelBuffer) into a buffer from its own pool.
// Each picture is touched as few times as it can be: an upright picture of the output's size is copied
// plane by plane, one of exactly twice the size (4K) is halved by a box filter (see Halving), one of
// another size is scaled by libswscale (on several threads) straight into the buffer, and a turned one is
// scaled first, at its final size, then its planes are turned into place. Only a picture in other colours
// than the output's (another matrix) is converted, through RGB. Every picture-sized buffer is kept and
// reused.
//
// Not internally locked: one caller at a time (the decoder's owner serialises it), and every field
// below is touched only inside that call.
class PictureRenderer {
public:
    // Where the picture lands in the output frame, in whole pixels; every edge is even, so the chroma
    // planes land on whole samples too.
    struct Placement {
        int x, y, width, height;
        bool operator==(const Placement&) const = default;
    };

    // `scaleThreads` threads for libswscale (0: as many as suit the cores this process may use). Throws
    // Error<PictureError> memoryUnavailable when libav cannot give the scalers their frames.
    PictureRenderer(int outputWidth, int outputHeight, int scaleThreads = 0);
    ~PictureRenderer();
    PictureRenderer(const PictureRenderer&) = delete;
    PictureRenderer& operator=(const PictureRenderer&) = delete;

    // The finished picture, or nothing (the frame is dropped) when the pool gives no buffer or the
    // scaler refuses the picture.
    // `rotation` is in clockwise degrees: 90, 180 and 270 turn it, anything else leaves it as it is.
    std::shared_ptr<PixelBuffer> render(const AVFrame& picture, int rotation);

    int scaleThreads() const { return scaleThreads_; }

    // The fitted rectangle of a width × height picture after `rotation`: scaled by
    // min(outputWidth / w, outputHeight / h) of the turned size, rounded to even pixels, centred.
    static Placement placement(int width, int height, int rotation, int outputWidth, int outputHeight);

    // Clockwise quarter turns for a rotation in degrees: 90 → 1, 180 → 2, 270 → 3, anything else 0.
    static int quarterTurns(int rotation);

private:
    // Three 8-bit planes of a 4:2:0 picture, or a window into one.
    struct Planes {
        uint8_t* data[3];
        int stride[3];
        int width, height;
    };
    class Scaler;

    // Writes `picture` into `target`, scaled to the target's size and in the output's colours.
    bool draw(const AVFrame& picture, const Planes& target);
    Planes turnSpace(int width, int height);

    int outputWidth_, outputHeight_;
    int scaleThreads_;
    PixelBufferPool pool_;
    std::unique_ptr<Scaler> scaler_;  // the picture to the output's layout, at its final size
    std::unique_ptr<Scaler> toRgb_;   // for pictures in other colours: first to RGB...
    std::unique_ptr<Scaler> fromRgb_; // ...then to the output's layout
    std::unique_ptr<uint8_t[]> rgb_;  // their RGB picture; grows to the largest size seen
    size_t rgbSize_ = 0;
    std::unique_ptr<YuvPicture> turn_; // the scaled, not yet turned picture; remade when its size changes
};

} // namespace tavlo
