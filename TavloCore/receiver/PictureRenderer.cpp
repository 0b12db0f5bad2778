/*
 * Places decoded pictures in output frames. For each one, render takes a pool buffer, computes the
 * fitted rectangle and aims a window of plane pointers at it; draw then fills that window directly
 * or, for a turned picture, a side picture that is turned into the window, and the bars are
 * painted last. Inside draw the cheapest fitting route wins: plane copy, halving, one scaler pass,
 * or two passes through RGB. A step that fails yields no picture. Scaler contexts, the RGB memory
 * and the side picture carry over between calls, so calls must not overlap.
 */
#include "TavloCore/receiver/PictureRenderer.h"

#include "TavloCore/Thread.h"
#include "TavloCore/video/Halving.h"
#include "TavloCore/video/LibAV.h"
#include "TavloCore/video/PictureError.h"
#include "TavloCore/video/QuarterTurn.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tavlo {

namespace {

constexpr uint8_t blackLuma = 16; // video range
constexpr uint8_t neutralChroma = 128;

// The colour matrix of the picture: the one the stream names, else what is usual for its size (HD
// streams that say nothing are BT.709, smaller ones BT.601).
int matrixOf(const AVFrame& picture) {
    switch (picture.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        // The height is tested before any turn, and 720 itself counts as HD: an unlabelled 1280 ×
        // 720 picture is read as BT.709, a 640 × 480 one as BT.601. Matrices not listed above land
        // here as well.
        return picture.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The YUVJ formats mean full range by themselves, whatever color_range says. For other formats
// only an explicit JPEG range counts, so an unspecified range is taken as video range.
bool isFullRange(const AVFrame& picture) {
    switch (picture.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return picture.color_range == AVCOL_RANGE_JPEG;
    }
}

// Rounds to the nearest even number by rounding the half: 607.5 gives 303.75, then 304, then 608.
// Anything below 1 becomes 0, which placement has to clamp.
int evenRound(double value) {
    return int(std::lround(value / 2)) * 2;
}

void fillSpan(uint8_t* row, int from, int to, uint8_t value) {
    // Where there is no bar, from equals to. The test also keeps a negative length from turning
    // into a huge size_t.
    if (to > from)
        std::memset(row + from, value, size_t(to - from));
}

// A recycled buffer still holds an older picture, possibly placed differently: every bar is painted.
void paintBars(PixelBuffer& buffer, const PictureRenderer::Placement& p) {
    for (int plane = 0; plane < PixelBuffer::planeCount; ++plane) {
        int shift = plane == 0 ? 0 : 1;
        uint8_t value = plane == 0 ? blackLuma : neutralChroma;
        int width = buffer.planeWidth(plane), height = buffer.planeHeight(plane);
        // Chroma planes have half the resolution, so the edges are halved for them. With x 656 and
        // width 608, luma keeps columns 656 to 1263 and chroma 328 to 631; even edges make the two
        // agree exactly.
        int top = p.y >> shift, bottom = (p.y + p.height) >> shift;
        int left = p.x >> shift, right = (p.x + p.width) >> shift;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = buffer.plane(plane) + size_t(y) * size_t(buffer.planeStride(plane));
            if (y < top || y >= bottom) {
                fillSpan(row, 0, width, value);
            } else {
                fillSpan(row, 0, left, value);
                fillSpan(row, right, width, value);
            }
        }
    }
}

// The release callback for borrowed memory: dropping the last reference must leave the planes
// alone, since they belong to the decoder's picture, the pool buffer or this renderer.
void noRelease(void*, uint8_t*) {}

// Points `frame` at memory it does not own. libswscale's frame interface (the one that uses its
// threads) wants reference-counted frames; a reference that frees nothing satisfies it without a copy.
bool wrap(AVFrame* frame, const uint8_t* const planes[4], const int strides[4], int width, int height,
          int format) {
    av_frame_unref(frame);
    frame->width = width;
    frame->height = height;
    frame->format = format;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = const_cast<uint8_t*>(planes[i]);
        frame->linesize[i] = strides[i];
    }
    // The size of 1 is only a token, as this reference exists to mark the frame as counted and the
    // real extent comes from the sizes and strides. Creating it can fail for lack of memory, hence
    // the result.
    frame->buf[0] = av_buffer_create(frame->data[0], 1, noRelease, nullptr, 0);
    return frame->buf[0] != nullptr;
}

} // namespace

// One libswscale context, kept while the shapes and colours it was made for stay the same (a stream
// changes them at most at a key frame), run on its own threads.
class PictureRenderer::Scaler {
public:
    // All that a context depends on, apart from the fixed flags and thread count. A difference in
    // any field forces a rebuild. The fields are plain ints filled by position, so reordering them
    // would silently change the meaning of the initialisers in draw.
    struct Shape {
        int sourceWidth, sourceHeight, sourceFormat;
        int width, height, format;
        int sourceMatrix, sourceFullRange, matrix, fullRange;
        bool operator==(const Shape&) const = default;
    };

    explicit Scaler(int threads) : threads_(threads), source_(av_frame_alloc()), target_(av_frame_alloc()) {
        if (!source_ || !target_) {
            // A destructor does not run for an object whose constructor throws, so whichever frame
            // was obtained is freed here by hand.
            av_frame_free(&source_);
            av_frame_free(&target_);
            fail(PictureError::memoryUnavailable);
        }
    }
    ~Scaler() {
        sws_freeContext(context_);
        av_frame_free(&source_);
        av_frame_free(&target_);
    }

    // Makes the context fit the shape, and must succeed before run is called. An unchanged shape
    // costs one comparison; otherwise the context is rebuilt, with its options set before
    // sws_init_context, which reads them.
    bool prepare(const Shape& shape) {
        if (context_ && shape == shape_)
            return true;
        sws_freeContext(context_);
        context_ = sws_alloc_context();
        // Stored before the setup is known to work. That is harmless because each failure below
        // leaves context_ null, so the next call tries again even for the same shape.
        shape_ = shape;
        if (!context_)
            return false;
        bool set = av_opt_set_int(context_, "srcw", shape.sourceWidth, 0) >= 0 &&
                   av_opt_set_int(context_, "srch", shape.sourceHeight, 0) >= 0 &&
                   av_opt_set_int(context_, "src_format", shape.sourceFormat, 0) >= 0 &&
                   av_opt_set_int(context_, "dstw", shape.width, 0) >= 0 &&
                   av_opt_set_int(context_, "dsth", shape.height, 0) >= 0 &&
                   av_opt_set_int(context_, "dst_format", shape.format, 0) >= 0 &&
                   av_opt_set_int(context_, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
                   av_opt_set_int(context_, "threads", threads_, 0) >= 0;
        if (!set || sws_init_context(context_, nullptr, nullptr) < 0) {
            sws_freeContext(context_);
            context_ = nullptr;
            return false;
        }
        // The source's own matrix and range decide how it is read, the target's how it is written.
        sws_setColorspaceDetails(context_, sws_getCoefficients(shape.sourceMatrix), shape.sourceFullRange,
                                 sws_getCoefficients(shape.matrix), shape.fullRange, 0, 1 << 16, 1 << 16);
        return true;
    }

    bool run(const uint8_t* const sourcePlanes[4], const int sourceStrides[4], uint8_t* const planes[4],
             const int strides[4]) {
        bool done = wrap(source_, sourcePlanes, sourceStrides, shape_.sourceWidth, shape_.sourceHeight,
                         shape_.sourceFormat) &&
                    wrap(target_, planes, strides, shape_.width, shape_.height, shape_.format) &&
                    sws_scale_frame(context_, target_, source_) >= 0;
        // Runs on success and failure alike, so neither frame keeps pointers into the caller's
        // memory after the call.
        av_frame_unref(source_);
        av_frame_unref(target_);
        return done;
    }

private:
    int threads_;
    SwsContext* context_ = nullptr;
    Shape shape_{};
    AVFrame* source_;
    AVFrame* target_;
};

// The automatic thread count is half the usable cores, held between 1 and 4: one core gives 1, six
// give 3, sixteen give 4. The scalers are built from scaleThreads_, which must therefore stay
// declared ahead of them.
PictureRenderer::PictureRenderer(int outputWidth, int outputHeight, int scaleThreads)
    : outputWidth_(outputWidth), outputHeight_(outputHeight),
      scaleThreads_(scaleThreads > 0 ? scaleThreads : std::clamp(usableCores() / 2, 1, 4)),
      pool_(outputWidth, outputHeight), scaler_(std::make_unique<Scaler>(scaleThreads_)),
      toRgb_(std::make_unique<Scaler>(scaleThreads_)), fromRgb_(std::make_unique<Scaler>(scaleThreads_)) {
    LibAV::quietLogging();
}

// Defined here because destroying the unique_ptr members needs the complete Scaler, which the
// header only declares.
PictureRenderer::~PictureRenderer() = default;

// Only exact values match: 450 or -90 is not reduced to a quarter turn and counts as upright.
int PictureRenderer::quarterTurns(int rotation) {
    switch (rotation) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

PictureRenderer::Placement PictureRenderer::placement(int width, int height, int rotation, int outputWidth,
                                                      int outputHeight) {
    bool sideways = quarterTurns(rotation) % 2 == 1;
    double turnedWidth = sideways ? height : width;
    double turnedHeight = sideways ? width : height;
    double scale = std::min(outputWidth / turnedWidth, outputHeight / turnedHeight);
    // The lower bound keeps a very thin picture from vanishing: 4000 × 1 scales to a height of
    // 0.48, rounds to 0 and becomes 2.
    int w = std::clamp(evenRound(turnedWidth * scale), 2, outputWidth);
    int h = std::clamp(evenRound(turnedHeight * scale), 2, outputHeight);
    // The offset is rounded down to even, so the two bars may differ: a width of 606 in 1920
    // leaves 657, used as 656, with 658 columns on the right.
    return {(outputWidth - w) / 2 / 2 * 2, (outputHeight - h) / 2 / 2 * 2, w, h};
}

std::shared_ptr<PixelBuffer> PictureRenderer::render(const AVFrame& picture, int rotation) {
    if (picture.width < 1 || picture.height < 1 || !picture.data[0])
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer;
    try {
        buffer = pool_.take();
    } catch (const Error<PictureError>&) {
        return nullptr; // this frame is dropped; the next one asks again
    }
    int turns = quarterTurns(rotation);
    Placement p = placement(picture.width, picture.height, rotation, outputWidth_, outputHeight_);
    // The window shares the buffer's strides but starts at the picture's corner. A 1920 × 800
    // picture lands at y 140, so luma starts at row 140 and chroma at row 70.
    Planes window{};
    window.width = p.width;
    window.height = p.height;
    for (int i = 0; i < PixelBuffer::planeCount; ++i) {
        int shift = i == 0 ? 0 : 1;
        window.stride[i] = buffer->planeStride(i);
        window.data[i] = buffer->plane(i) + size_t(p.y >> shift) * size_t(window.stride[i]) + (p.x >> shift);
    }
    if (turns == 0) {
        if (!draw(picture, window))
            return nullptr;
    } else {
        // Scaled in the picture's own orientation, at its final size; turned last.
        int scaledWidth = turns % 2 ? p.height : p.width;
        int scaledHeight = turns % 2 ? p.width : p.height;
        Planes scaled = turnSpace(scaledWidth, scaledHeight);
        if (!scaled.data[0])
            return nullptr;
        // These conditions match the plain copy case in draw. Meeting them saves that copy, as
        // turning reads the decoded planes directly; only the local plane pointers are redirected,
        // and turn_ keeps its own memory.
        bool ready = picture.format == AV_PIX_FMT_YUV420P && matrixOf(picture) == SWS_CS_ITU709 &&
                     !isFullRange(picture) && picture.width == scaledWidth && picture.height == scaledHeight;
        if (ready) {
            // Already in the output's layout and size: its planes are turned as they are.
            for (int i = 0; i < PixelBuffer::planeCount; ++i) {
                scaled.data[i] = picture.data[i];
                scaled.stride[i] = picture.linesize[i];
            }
        } else if (!draw(picture, scaled)) {
            return nullptr;
        }
        for (int i = 0; i < PixelBuffer::planeCount; ++i)
            QuarterTurn::turn(
                scaled.data[i], scaled.stride[i], PixelBuffer::Layout::planeWidth(i, scaledWidth),
                PixelBuffer::Layout::planeHeight(i, scaledHeight), turns, window.data[i], window.stride[i]);
    }
    paintBars(*buffer, p);
    return buffer;
}

bool PictureRenderer::draw(const AVFrame& picture, const Planes& target) {
    int matrix = matrixOf(picture);
    int fullRange = isFullRange(picture) ? 1 : 0;
    auto format = AVPixelFormat(picture.format);
    if (format == AV_PIX_FMT_YUV420P && matrix == SWS_CS_ITU709 && !fullRange &&
        picture.width == target.width && picture.height == target.height) {
        for (int i = 0; i < PixelBuffer::planeCount; ++i)
            av_image_copy_plane(target.data[i], target.stride[i], picture.data[i], picture.linesize[i],
                                PixelBuffer::Layout::planeWidth(i, target.width),
                                PixelBuffer::Layout::planeHeight(i, target.height));
        return true;
    }
    // The target must be even so that chroma halves exactly too: a 6 × 6 picture has 3 × 3 chroma
    // samples, which do not pair up for a 3 × 3 target.
    if (format == AV_PIX_FMT_YUV420P && matrix == SWS_CS_ITU709 && !fullRange && target.width % 2 == 0 &&
        target.height % 2 == 0 && picture.width == 2 * target.width && picture.height == 2 * target.height) {
        // Exactly twice the size (a 4K stream in the 1080p frame): the box filter, no general scaler.
        for (int i = 0; i < PixelBuffer::planeCount; ++i)
            Halving::halve(
                picture.data[i], picture.linesize[i], PixelBuffer::Layout::planeWidth(i, target.width),
                PixelBuffer::Layout::planeHeight(i, target.height), target.data[i], target.stride[i]);
        return true;
    }
    if (!sws_isSupportedInput(format))
        return false;
    const uint8_t* sourcePlanes[4] = {picture.data[0], picture.data[1], picture.data[2], picture.data[3]};
    const int sourceStrides[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2],
                                  picture.linesize[3]};
    uint8_t* const targetPlanes[4] = {target.data[0], target.data[1], target.data[2], nullptr};
    const int targetStrides[4] = {target.stride[0], target.stride[1], target.stride[2], 0};
    if (matrix == SWS_CS_ITU709) {
        // Scaling, bit depth, chroma layout and range: libswscale does these without leaving YUV.
        Scaler::Shape shape{picture.width,      picture.height, format,    target.width,  target.height,
                            AV_PIX_FMT_YUV420P, matrix,         fullRange, SWS_CS_ITU709, 0};
        return scaler_->prepare(shape) &&
               scaler_->run(sourcePlanes, sourceStrides, targetPlanes, targetStrides);
    }
    // Another matrix: libswscale converts matrices only to and from RGB, so the picture goes through
    // RGB at its final size.
    int rgbStride = (target.width * 4 + 63) / 64 * 64;
    size_t rgbSize = size_t(rgbStride) * size_t(target.height);
    if (rgbSize > rgbSize_) {
        rgb_.reset(new (std::nothrow) uint8_t[rgbSize + 64]);
        // After a failed allocation the size goes back to 0, so the next picture tries again
        // instead of using a null buffer. The 64 spare bytes are not counted.
        rgbSize_ = rgb_ ? rgbSize : 0;
        if (!rgb_)
            return false;
    }
    uint8_t* const rgbPlanes[4] = {rgb_.get(), nullptr, nullptr, nullptr};
    const uint8_t* const rgbSource[4] = {rgb_.get(), nullptr, nullptr, nullptr};
    const int rgbStrides[4] = {rgbStride, 0, 0, 0};
    // Both passes describe the RGB side with the same matrix and full range, so the second reads
    // what the first wrote. Separate scalers let each keep its context; a shared one would be
    // rebuilt twice per picture.
    Scaler::Shape toRgb{picture.width,   picture.height, format,    target.width,   target.height,
                        AV_PIX_FMT_BGRA, matrix,         fullRange, SWS_CS_DEFAULT, 1};
    Scaler::Shape fromRgb{target.width,    target.height,
                          AV_PIX_FMT_BGRA, target.width,
                          target.height,   AV_PIX_FMT_YUV420P,
                          SWS_CS_DEFAULT,  1,
                          SWS_CS_ITU709,   0};
    return toRgb_->prepare(toRgb) && toRgb_->run(sourcePlanes, sourceStrides, rgbPlanes, rgbStrides) &&
           fromRgb_->prepare(fromRgb) && fromRgb_->run(rgbSource, rgbStrides, targetPlanes, targetStrides);
}

// Lends out the planes of turn_, which stay valid until a call with another size replaces it. Null
// planes report that memory ran out, and render tests data[0] for that.
PictureRenderer::Planes PictureRenderer::turnSpace(int width, int height) {
    if (!turn_ || turn_->width() != width || turn_->height() != height) {
        try {
            turn_ = std::make_unique<YuvPicture>(width, height);
        } catch (const Error<PictureError>&) {
            turn_.reset();
            return Planes{};
        }
    }
    Planes planes{};
    planes.width = width;
    planes.height = height;
    for (int i = 0; i < PixelBuffer::planeCount; ++i) {
        planes.data[i] = turn_->plane(i);
        planes.stride[i] = turn_->stride(i);
    }
    return planes;
}

} // namespace tavlo
