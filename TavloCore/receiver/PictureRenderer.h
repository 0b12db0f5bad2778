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
// and writes it as BGRA (sRGB) into a buffer from its own pool. libswscale converts the colours and
// scales; the quarter turn is ours and runs on the already scaled picture, where it moves the fewest
// pixels, and so is the exact halving of 4K pictures (see Halving). Every picture-sized buffer is kept
// and reused.
//
// Not internally locked: one caller at a time (the decoder's owner serialises it), and every field
// below is touched only inside that call.
class PictureRenderer {
public:
    // Where the picture lands in the output frame, in whole pixels.
    struct Placement {
        int x, y, width, height;
        bool operator==(const Placement&) const = default;
    };

    PictureRenderer(int outputWidth, int outputHeight);
    ~PictureRenderer();
    PictureRenderer(const PictureRenderer&) = delete;
    PictureRenderer& operator=(const PictureRenderer&) = delete;

    // The finished picture, or nothing when the pool gives no buffer or the scaler refuses the picture.
    // `rotation` is in clockwise degrees: 90, 180 and 270 turn it, anything else leaves it as it is.
    std::shared_ptr<PixelBuffer> render(const AVFrame& picture, int rotation);

    // The fitted rectangle of a width × height picture after `rotation`: scaled by
    // min(outputWidth / w, outputHeight / h) of the turned size, rounded to whole pixels, centred.
    static Placement placement(int width, int height, int rotation, int outputWidth, int outputHeight);

    // Clockwise quarter turns for a rotation in degrees: 90 → 1, 180 → 2, 270 → 3, anything else 0.
    static int quarterTurns(int rotation);

private:
    // The samples the scaler reads: the decoded picture's, or their halved copy.
    struct Source {
        const uint8_t* planes[4];
        int strides[4];
        int width, height, format;
    };

    // When the picture is exactly twice width × height, points `source` at its halved copy. False only
    // when that copy cannot be made.
    bool halve(const AVFrame& picture, int width, int height, Source& source);
    bool prepareScaler(const Source& source, int matrix, bool fullRange, int width, int height);
    uint32_t* turnSpace(int width, int height);

    struct ScalerShape {
        int width, height, format, scaledWidth, scaledHeight;
        bool operator==(const ScalerShape&) const = default;
    };

    int outputWidth_, outputHeight_;
    PixelBufferPool pool_;
    SwsContext* scaler_ = nullptr; // made for scalerShape_, reused while the shape stays the same
    ScalerShape scalerShape_{};
    int scalerMatrix_ = -1; // colour matrix and range last given to scaler_
    int scalerFullRange_ = -1;
    std::unique_ptr<YuvPicture> half_; // the halved picture, remade only when its size changes
    // The scaled, not yet turned picture; grows to the largest size seen and is then reused.
    uint32_t* turnBuffer_ = nullptr;
    size_t turnBufferPixels_ = 0;
    int turnStride_ = 0; // pixels per row of turnBuffer_
};

} // namespace tavlo
