/*
 * Tests how a decoded picture becomes a finished output buffer, from single planes upwards. The
 * plane tests run QuarterTurn and Halving on plain byte arrays, with padding bytes set beforehand
 * so that a stray write shows. The renderer tests fill an AVFrame with one colour, pass it to
 * render and read single pixels back through pixelAt. The last test also forks a child, because it
 * lowers a limit that holds for a whole process.
 */
#include "TavloCore/receiver/PictureRenderer.h"
#include "TavloCore/video/Halving.h"
#include "TavloCore/video/QuarterTurn.h"
#include "VideoSupport.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <numeric>
#include <vector>

using namespace tavlo;
using namespace tavlo::test;

// One clockwise turn makes the 3 × 2 source 2 × 3: sample 1 leaves the top-left corner for the end
// of the first row, so the output starts 4, 1. Counts outside 0 to 3 wrap round: 5 turns must
// equal 1, and -1 must equal 3.
TEST(QuarterTurn, TurnsClockwiseByEachQuarter) {
    // 3 × 2 samples, numbered in reading order:  1 2 3
    //                                             4 5 6
    const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6};
    struct Case {
        int turns, width, height;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, {4, 1, 5, 2, 6, 3}}, // top-left ends top-right
        {2, 3, 2, {6, 5, 4, 3, 2, 1}}, {3, 2, 3, {3, 6, 2, 5, 1, 4}}, // top-left ends bottom-left
        {5, 2, 3, {4, 1, 5, 2, 6, 3}}, {-1, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(6, 0);
        QuarterTurn::turn(source.data(), 3, 3, 2, c.turns, out.data(), c.width);
        EXPECT_EQ(out, c.expected) << c.turns << " turns";
    }
}

TEST(QuarterTurn, KeepsStridesAndLargePlanesApart) {
    // Larger than a tile, odd sizes, padded rows on both sides: every sample lands exactly once.
    const int width = 150, height = 77, sourceStride = 160, destinationStride = 81;
    // Neighbours differ by 7 along a row and by 151 down a column, modulo 251. No value repeats
    // within a row of 150 or a column of 77, so a sample shifted along either one shows.
    auto value = [](int x, int y) { return uint8_t((y * 151 + x * 7) % 251); };
    std::vector<uint8_t> source(size_t(sourceStride) * height, 0xDE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            source[size_t(y) * sourceStride + x] = value(x, y);
    for (int turns : {1, 2, 3}) {
        bool sideways = turns % 2 == 1;
        int outWidth = sideways ? height : width, outHeight = sideways ? width : height;
        std::vector<uint8_t> out(size_t(destinationStride + width) * outHeight, 0xEF);
        // Sideways output is 77 wide in a stride of 81, leaving 4 padding bytes a row; the half
        // turn is 150 wide in a stride of 231, leaving 81.
        int stride = sideways ? destinationStride : destinationStride + width;
        QuarterTurn::turn(source.data(), sourceStride, width, height, turns, out.data(), stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Where sample (x, y) must land. For the top-left sample that is (76, 0) after one
                // turn, (149, 76) after two and (0, 149) after three.
                int tx = turns == 1 ? height - 1 - y : turns == 2 ? width - 1 - x : y;
                int ty = turns == 1 ? x : turns == 2 ? height - 1 - y : width - 1 - x;
                ASSERT_EQ(out[size_t(ty) * stride + tx], value(x, y)) << turns << " turns";
            }
        for (int row = 0; row < outHeight; ++row)
            for (int pad = outWidth; pad < stride; ++pad)
                ASSERT_EQ(out[size_t(row) * stride + pad], 0xEF) << "padding untouched";
    }
}

TEST(Halving, EachSampleIsTheRoundedMeanOfItsFour) {
    // Two output samples per row, two rows; source rows padded to 6 bytes, output rows to 3.
    const uint8_t source[] = {
        0,   0,   1,   2,   99, 99, //
        0,   1,   3,   4,   99, 99, //
        255, 255, 10,  11,  99, 99, //
        255, 254, 200, 100, 99, 99, //
    };
    // The third byte of either output row is padding, so the 7 at index 2 and at index 5 has to
    // survive. The 99s in the source would spoil a mean if they were read.
    uint8_t out[6] = {7, 7, 7, 7, 7, 7};
    Halving::halve(source, 6, 2, 2, out, 3);
    // (0+0+0+1+2)/4 = 0, (1+2+3+4+2)/4 = 3, (255+255+255+254+2)/4 = 255, (10+11+200+100+2)/4 = 80
    const uint8_t expected[6] = {0, 3, 7, 255, 80, 7};
    EXPECT_TRUE(std::equal(out, out + 6, expected));
}

TEST(Halving, WideRowsGiveTheSameMeansAsOneAtATime) {
    // Long enough for the sixteen-at-a-time path, with an odd tail and padded rows.
    const int width = 83, height = 5, sourceStride = 2 * width + 7, destinationStride = width + 3;
    std::vector<uint8_t> source(size_t(sourceStride) * 2 * height);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> out(size_t(destinationStride) * height, 7);
    Halving::halve(source.data(), sourceStride, width, height, out.data(), destinationStride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* top = source.data() + size_t(2 * y) * sourceStride + 2 * x;
            const uint8_t* bottom = top + sourceStride;
            int mean = (top[0] + top[1] + bottom[0] + bottom[1] + 2) >> 2;
            ASSERT_EQ(out[size_t(y) * destinationStride + x], mean) << x << ", " << y;
        }
    // Index 85 is the last padding byte of the first row. The tail starts at sample 80, so writing
    // a full sixteen there would overwrite it.
    EXPECT_EQ(out[size_t(destinationStride) - 1], 7) << "padding untouched";
}

TEST(PictureRenderer, PlacementFitsTheTurnedPictureAndCentresIt) {
    struct Case {
        int width, height, rotation;
        PictureRenderer::Placement expected;
    };
    // 1920 × 1080 turned by 90 fits 1080 rows with 607.5 columns, made 608, and (1920 - 608) / 2
    // gives x = 656. For 640 × 480 turned, 810 columns leave x = 555, which becomes 554. A 4096 ×
    // 2 picture would be less than one row high and gets 2. The 45 degree case is placed as if it
    // were not turned.
    const Case cases[] = {
        // Every edge even, so that the half-size chroma planes land on whole samples.
        {1280, 720, 0, {0, 0, 1920, 1080}},    {3840, 2160, 0, {0, 0, 1920, 1080}},
        {1920, 1080, 90, {656, 0, 608, 1080}}, {1920, 1080, 270, {656, 0, 608, 1080}},
        {1920, 1080, 180, {0, 0, 1920, 1080}}, {640, 480, 0, {240, 0, 1440, 1080}},
        {640, 480, 90, {554, 0, 810, 1080}},   {1920, 800, 0, {0, 140, 1920, 800}},
        {1920, 1080, 45, {0, 0, 1920, 1080}},  {1080, 1920, 0, {656, 0, 608, 1080}},
        {16, 4096, 0, {958, 0, 4, 1080}},      {4096, 2, 0, {0, 538, 1920, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureRenderer::placement(c.width, c.height, c.rotation, 1920, 1080), c.expected)
            << c.width << "x" << c.height << " turned " << c.rotation;
}

namespace {

// Owns the AVFrame, so that its sample buffers are released even when an ASSERT leaves the test
// early.
struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

// A picture of one colour, given as the three sample values of its format.
void fill(AVFrame& f, int y, int cb, int cr) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f.format));
    bool wide = d->comp[0].depth > 8;
    for (int plane = 0; plane < 3; ++plane) {
        int value = plane == 0 ? y : plane == 1 ? cb : cr;
        // Chroma sizes round up: 719 rows at a shift of 1 give 360, so the last luma row has
        // chroma too.
        int rows = plane == 0 ? f.height : AV_CEIL_RSHIFT(f.height, d->log2_chroma_h);
        int columns = plane == 0 ? f.width : AV_CEIL_RSHIFT(f.width, d->log2_chroma_w);
        for (int row = 0; row < rows; ++row) {
            // linesize counts bytes even for 16-bit samples, so the row offset is added before the
            // cast.
            uint8_t* line = f.data[plane] + size_t(row) * f.linesize[plane];
            for (int x = 0; x < columns; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t*>(line)[x] = uint16_t(value);
                else
                    line[x] = uint8_t(value);
            }
        }
    }
}

} // namespace

// The stream's own colour description decides how its samples are read: matrix, range and bit depth.
TEST(PictureRenderer, ReadsColoursAsTheStreamDescribesThem) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        int width, height;
        AVColorSpace colorspace;
        AVColorRange range;
        // The same red as three sample values. In BT.709 video range Y is 16 + 219 × 0.2126 =
        // 62.6, stored as 63; the 10-bit value is four times the unrounded one, 250. Full range
        // has no offset: 255 × 0.2126 = 54.
        int y, cb, cr;
    };
    // Pure red in each description.
    const Case cases[] = {
        {"BT.709 video range, said", AV_PIX_FMT_YUV420P, 1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 63,
         102, 240},
        {"HD saying nothing is BT.709", AV_PIX_FMT_YUV420P, 1920, 1080, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_UNSPECIFIED, 63, 102, 240},
        {"BT.601 said", AV_PIX_FMT_YUV420P, 1280, 720, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 81, 90, 240},
        {"SD saying nothing is BT.601", AV_PIX_FMT_YUV420P, 640, 480, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_UNSPECIFIED, 81, 90, 240},
        {"BT.709 full range", AV_PIX_FMT_YUV420P, 1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 54, 99, 255},
        {"JPEG-range format", AV_PIX_FMT_YUVJ420P, 1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 54, 99, 255},
        {"4:4:4", AV_PIX_FMT_YUV444P, 1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 63, 102, 240},
        {"10 bits", AV_PIX_FMT_YUV420P10LE, 1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 250, 409, 960},
        {"odd size", AV_PIX_FMT_YUV420P, 1279, 719, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 63, 102, 240},
    };
    // One renderer takes all the cases, so it has to follow changes of size, format and colour
    // description from frame to frame.
    PictureRenderer renderer(1920, 1080);
    for (const Case& c : cases) {
        for (int rotation : {0, 90}) {
            Frame f;
            f.frame->format = c.format;
            f.frame->width = c.width;
            f.frame->height = c.height;
            f.frame->colorspace = c.colorspace;
            f.frame->color_range = c.range;
            ASSERT_EQ(av_frame_get_buffer(f.frame, 0), 0);
            fill(*f.frame, c.y, c.cb, c.cr);
            auto out = renderer.render(*f.frame, rotation);
            ASSERT_TRUE(out) << c.name;
            auto p = PictureRenderer::placement(c.width, c.height, rotation, 1920, 1080);
            // pixelAt reads BT.709 video range whatever the source was. BT.601 red passed on
            // unconverted (81, 90, 240) would show green as 24, well beyond the tolerance of 6.
            Pixel centre = pixelAt(*out, p.x + p.width / 2, p.y + p.height / 2);
            EXPECT_NEAR(centre.r, 255, 6) << c.name << " turned " << rotation;
            EXPECT_NEAR(centre.g, 0, 6) << c.name << " turned " << rotation;
            EXPECT_NEAR(centre.b, 0, 6) << c.name << " turned " << rotation;
            EXPECT_EQ(centre.a, 255);
            // A picture that fills the width has no bar, and x - 1 would then lie outside the
            // buffer.
            if (p.x > 0) {
                EXPECT_TRUE(isBlack(pixelAt(*out, p.x - 1, 540))) << c.name;
            }
        }
    }
}

TEST(PictureRenderer, PaintsTheBarsOfARecycledBuffer) {
    PictureRenderer renderer(1920, 1080);
    Frame f;
    f.frame->format = AV_PIX_FMT_YUV420P;
    f.frame->width = 1280;
    f.frame->height = 720;
    ASSERT_EQ(av_frame_get_buffer(f.frame, 0), 0);
    fill(*f.frame, 235, 128, 128); // white
    uint64_t id;
    {
        // The inner scope gives the buffer back before the next render, which can then reuse it.
        auto full = renderer.render(*f.frame, 0); // white everywhere
        ASSERT_TRUE(full);
        id = full->id();
    }
    auto portrait = renderer.render(*f.frame, 90); // the same buffer again, now with bars
    ASSERT_TRUE(portrait);
    // With a different id the bars might be black only because the buffer was new, and the test
    // would prove nothing about recycling.
    EXPECT_EQ(portrait->id(), id);
    EXPECT_TRUE(isBlack(pixelAt(*portrait, 10, 10)));
    EXPECT_TRUE(isBlack(pixelAt(*portrait, 1910, 1070)));
    EXPECT_GT(pixelAt(*portrait, 960, 540).g, 240);
}

// A renderer that cannot have a buffer drops that one frame, and renders again once it can: an output
// size no picture may have, and shared memory refused for real (a file size limit below a picture's).
TEST(PictureRenderer, DropsTheFrameWhenNoBufferCanBeMade) {
    Frame f;
    f.frame->format = AV_PIX_FMT_YUV420P;
    f.frame->width = 1920;
    f.frame->height = 1080;
    ASSERT_EQ(av_frame_get_buffer(f.frame, 0), 0);
    fill(*f.frame, 235, 128, 128);

    PictureRenderer oversized(PixelBuffer::maxSide + 2, 1080);
    for (int rotation : {0, 90})
        EXPECT_FALSE(oversized.render(*f.frame, rotation)) << "turned " << rotation;

    // In a child, so that the lowered limit cannot reach any other test. Its exit status names the step
    // that went wrong.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PictureRenderer renderer(1920, 1080);
        signal(SIGXFSZ, SIG_IGN); // the memfd's ftruncate fails with EFBIG instead
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit changes. A process may raise that again up to its hard limit, which
        // the recovery step below needs.
        rlimit lowered = limit;
        // 1 MiB, less than the 2,073,600 bytes of the luma plane alone.
        lowered.rlim_cur = 1 << 20;
        // The child leaves through _exit, which skips the exit handlers and stream flushing it
        // inherited from the test process.
        if (setrlimit(RLIMIT_FSIZE, &lowered) != 0)
            _exit(10);
        if (renderer.render(*f.frame, 0))
            _exit(11); // a buffer larger than any file may be
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(12);
        // The same renderer has to recover, so this also shows that the refused buffer left
        // nothing behind that blocks the next one.
        auto picture = renderer.render(*f.frame, 0);
        _exit(picture && pixelAt(*picture, 960, 540).g > 240 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit, so death by a signal is reported
    // first.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no lower limit, 11: rendered beyond the limit, 12: no limit "
                                         "restored, 13: did not recover";
}
