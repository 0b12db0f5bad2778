// Streams and decoders that nobody here wrote: the ffmpeg command-line tool, and Cisco's OpenH264
// encoder as a second encoder besides x264.
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/receiver/Decoder.h"
#include "VideoSupport.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <memory>

using namespace tavlo;
using namespace tavlo::test;

namespace {

constexpr double recognisable = 38; // dB, as in the round-trip tests

// The worst figure starts at 99 and only ever falls, so a stream that publishes nothing would
// still look perfect. Callers have to check the published count as well.
struct DecodedStream {
    int published = 0;
    double worstPsnr = 99;
};

// Decodes access units with our decoder, configured from the stream's own parameter sets, and
// compares every picture with the scene it was made from.
DecodedStream decodeWithOurs(const std::vector<Bytes>& accessUnits, int width, int height) {
    // Declared before the decoder because the callback writes to it by reference and must not
    // outlive it.
    DecodedStream result;
    auto placement = PictureRenderer::placement(width, height, 0, 1920, 1080);
    Decoder decoder([&](std::shared_ptr<PixelBuffer> picture, double) {
        // The running count doubles as the scene index, so the first picture is compared with
        // scene 0, the second with scene 1. That holds only while pictures arrive in order and
        // none is lost; one missing picture would shift every later comparison.
        result.worstPsnr = std::min(result.worstPsnr, psnr(*picture, placement, scene, result.published));
        ++result.published;
    });
    decoder.configure(30, parameterSetsOfStream(accessUnits));
    int64_t pts = 0;
    for (auto& unit : accessUnits) {
        // A bare stream carries no key flag, so it is read from the units themselves. The result
        // is not checked here: a refused unit shows up as a published count that is too low.
        decoder.decode(unit, pts, AnnexB::hasIDR(unit), 0);
        // Microseconds, about one thirtieth of a second per picture.
        pts += 33'333;
    }
    return result;
}

bool hasUnitOfType(const std::vector<Bytes>& accessUnits, uint8_t type) {
    for (auto& unit : accessUnits)
        for (auto range : AnnexB::units(unit))
            if (AnnexB::type(unit, range) == type)
                return true;
    return false;
}

// A range begins just after its start code. A first unit at offset 3 has room for 00 00 01 only;
// further on, the byte four places back tells the two forms apart. With 00 00 00 01 in front the
// unit begins at 4 and byte 0 is zero, so it counts as long.
bool hasShortStartCode(const std::vector<Bytes>& accessUnits) {
    for (auto& unit : accessUnits)
        for (auto range : AnnexB::units(unit))
            if (range.begin == 3 || (range.begin > 3 && unit[range.begin - 4] != 0))
                return true;
    return false;
}

std::string slurp(const std::filesystem::path& path) {
    Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// `count` scene pictures encoded by OpenH264 for real-time camera use.
std::vector<Bytes> encodeWithOpenH264(int width, int height, int count) {
    ISVCEncoder* raw = nullptr;
    if (WelsCreateSVCEncoder(&raw) != 0 || !raw)
        throw std::runtime_error("OpenH264 encoder not available");
    // Owned from here on, so the exceptions thrown below release the encoder too. It has to be
    // uninitialised before it is destroyed.
    std::unique_ptr<ISVCEncoder, void (*)(ISVCEncoder*)> encoder(raw, [](ISVCEncoder* e) {
        e->Uninitialize();
        WelsDestroySVCEncoder(e);
    });
    SEncParamBase param{};
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.fMaxFrameRate = 30;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = 2'000'000;
    if (encoder->Initialize(&param) != 0)
        throw std::runtime_error("OpenH264 refused the parameters");
    std::vector<Bytes> units;
    YuvPicture p(width, height);
    for (int i = 0; i < count; ++i) {
        paint(p, scene, i);
        SSourcePicture source{};
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = width;
        source.iPicHeight = height;
        for (int plane = 0; plane < 3; ++plane) {
            // The source only points into the painted picture, whose rows may be padded, so each
            // plane passes its own stride.
            source.iStride[plane] = p.stride(plane);
            source.pData[plane] = p.plane(plane);
        }
        // Milliseconds here, unlike the microseconds the decoder is given.
        source.uiTimeStamp = i * 33;
        SFrameBSInfo info{};
        if (encoder->EncodeFrame(&source, &info) != cmResultSuccess)
            throw std::runtime_error("OpenH264 failed to encode");
        // A skipped picture has no data and adds no access unit, so the result can be shorter than
        // the requested count. The caller compares the sizes before it decodes.
        if (info.eFrameType == videoFrameTypeSkip)
            continue;
        Bytes unit;
        for (int layer = 0; layer < info.iLayerNum; ++layer) {
            const SLayerBSInfo& l = info.sLayerInfo[layer];
            // The units of a layer lie back to back in one buffer, so the sum of their lengths is
            // the number of bytes to copy: lengths of 20, 10 and 500 give 530. All layers together
            // form one access unit.
            size_t size = 0;
            for (int n = 0; n < l.iNalCount; ++n)
                size += size_t(l.pNalLengthInByte[n]);
            unit.insert(unit.end(), l.pBsBuf, l.pBsBuf + size); // each NAL with its start code
        }
        units.push_back(std::move(unit));
    }
    return units;
}

} // namespace

TEST(Interop, FfmpegDecodesOurStreamCleanly) {
    const int width = 640, height = 360, count = 30;
    H264Encoder encoder(width, height, 30, 4'000'000);
    Recording recording;
    recording.attach(encoder);
    std::vector<YuvPicture> sources;
    for (int i = 0; i < count; ++i) {
        sources.push_back(picture(width, height, scene, i));
        // Puts a second key frame, with its parameter sets in front, into the middle of the
        // stream, so the tool also has to cope with repeated sets.
        if (i == 17)
            encoder.requestKeyFrame();
        ASSERT_TRUE(encoder.encode(sources.back(), i / 30.0, 0));
    }
    // Closing comes before the frames are collected, so that every accepted picture has been
    // reported by then.
    encoder.close();
    Bytes stream;
    for (auto& frame : recording.takeFrames())
        append(stream, frame.payload);

    TemporaryDirectory dir;
    writeFile(dir / "ours.h264", stream);
    // At this log level the error file holds nothing but complaints. Passthrough keeps the tool
    // from repeating or dropping frames to hold a steady rate, which would spoil the frame count
    // below.
    int status = runTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i",
                          (dir / "ours.h264").string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-fps_mode",
                          "passthrough", (dir / "decoded.yuv").string()},
                         "/dev/null", (dir / "errors.txt").string());
    ASSERT_EQ(status, 0) << slurp(dir / "errors.txt");
    // The exit status alone is not enough, because ffmpeg can conceal damage and still return 0.
    EXPECT_EQ(slurp(dir / "errors.txt"), "") << "no complaint about any unit";

    Bytes decoded = readFile(dir / "decoded.yuv");
    // Full-size luma plus two quarter-size chroma planes: 640 x 360 x 3 / 2 = 345,600 bytes. The
    // tool writes rows without padding, so the luma stride of a decoded frame is simply the width.
    const size_t frameBytes = size_t(width) * height * 3 / 2;
    ASSERT_EQ(decoded.size(), frameBytes * count) << "the same number of frames";
    for (int i = 0; i < count; ++i)
        EXPECT_GT(lumaPsnr(decoded.data() + frameBytes * size_t(i), width, sources[size_t(i)].plane(0),
                           sources[size_t(i)].stride(0), width, height),
                  recognisable)
            << "frame " << i;
}

// Without B-frames the pictures come out in the order they went in, which the comparison by
// running count depends on. The raw input has no header, so the size and pixel format given to the
// tool must match what is written to the file.
TEST(Interop, OurDecoderTakesX264FromTheFfmpegToolWithDelimitersAndShortStartCodes) {
    const int width = 640, height = 360, count = 20;
    TemporaryDirectory dir;
    Bytes raw;
    for (int i = 0; i < count; ++i)
        append(raw, rawI420(picture(width, height, scene, i)));
    writeFile(dir / "scene.yuv", raw);
    // A configuration unlike ours: CABAC at veryfast, four slices, delimiters, a colour description.
    int status = runTool({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-f",
                          "rawvideo",
                          "-pix_fmt",
                          "yuv420p",
                          "-s",
                          "640x360",
                          "-r",
                          "30",
                          "-i",
                          (dir / "scene.yuv").string(),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-bf",
                          "0",
                          "-x264-params",
                          "aud=1:slices=4",
                          "-colorspace",
                          "bt709",
                          "-color_primaries",
                          "bt709",
                          "-color_trc",
                          "bt709",
                          "-color_range",
                          "tv",
                          "-f",
                          "h264",
                          (dir / "x264.h264").string()},
                         "/dev/null", (dir / "errors.txt").string());
    ASSERT_EQ(status, 0) << slurp(dir / "errors.txt");
    auto units = accessUnitsOfFile(dir / "x264.h264");
    ASSERT_EQ(units.size(), size_t(count));
    // These two checks guard the test itself: if the tool stopped writing delimiters or short
    // codes, decoding would still succeed but prove nothing about them.
    ASSERT_TRUE(hasUnitOfType(units, AnnexB::accessUnitDelimiter));
    ASSERT_TRUE(hasShortStartCode(units)) << "x264 writes 00 00 01 before all but the first slice";

    DecodedStream decoded = decodeWithOurs(units, width, height);
    EXPECT_EQ(decoded.published, count);
    EXPECT_GT(decoded.worstPsnr, recognisable);
}

TEST(Interop, OurDecoderTakesOpenH264) {
    // HD, because OpenH264 does not say which colours it carries and HD pictures are read as BT.709.
    const int width = 1280, height = 720, count = 12;
    auto units = encodeWithOpenH264(width, height, count);
    // Fails if the encoder skipped a picture, which would otherwise pair later pictures with the
    // wrong scene.
    ASSERT_EQ(units.size(), size_t(count));
    ASSERT_TRUE(AnnexB::hasIDR(units[0]));
    DecodedStream decoded = decodeWithOurs(units, width, height);
    EXPECT_EQ(decoded.published, count);
    EXPECT_GT(decoded.worstPsnr, recognisable);
}
