#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/receiver/PictureRenderer.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/video/PixelBuffer.h"
#include "TavloCore/video/YuvPicture.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tavlo {
inline void PrintTo(const PictureRenderer::Placement& p, std::ostream* out) {
    *out << p.width << "x" << p.height << " at (" << p.x << ", " << p.y << ")";
}
} // namespace tavlo

namespace tavlo::test {

struct Rgb {
    double r, g, b;
};

// The moving test scene: smooth colour waves and a red disc crossing from left to right, defined on
// the unit square so that every size shows the same picture. Smooth, so that any decent scaler
// reproduces it closely and only real faults (wrong matrix, swapped planes, misplacement) lose PSNR.
Rgb scene(double u, double v, int frame);

// Two markers on grey: red in the top-left corner, blue in the top-right one (so that a turn and a
// mirror image differ). Each covers a fifth of the width and of the height.
Rgb markers(double u, double v, int frame);

using Scene = std::function<Rgb(double u, double v, int frame)>;

// The colour matrix a picture is painted in: BT.709, or BT.601 (what a VP8 stream always means).
enum class Matrix { bt709, bt601 };

// The scene as video-range 4:2:0 (BT.709 unless told), the encoder's input.
void paint(YuvPicture& picture, const Scene& scene, int frame, Matrix matrix = Matrix::bt709);
YuvPicture picture(int width, int height, const Scene& scene, int frame);

// Bytes of a picture as raw I420 (no row padding), as the ffmpeg tool reads and writes it.
Bytes rawI420(const YuvPicture& picture);

// PSNR in dB over R, G and B of the placed rectangle of `output` against the scene at rotation 0,
// sampled at every other pixel in each direction.
// `swapRedBlue` compares against the scene with red and blue exchanged.
double psnr(const PixelBuffer& output, const PictureRenderer::Placement& placement, const Scene& scene,
            int frame, bool swapRedBlue = false);
// PSNR in dB of two luma planes of the same size.
double lumaPsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height);

struct Pixel {
    uint8_t b, g, r, a;
};
// The colour of pixel (x, y) of a planar picture, read with the BT.709 video-range matrix.
Pixel pixelAt(const PixelBuffer& buffer, int x, int y);
inline bool isBlack(Pixel p) {
    return p.r < 8 && p.g < 8 && p.b < 8 && p.a == 255;
}

// Everything an encoder reports, in order.
struct EncodedFrame {
    Bytes payload;
    int64_t pts;
    bool key;
    int clockwiseDegrees;
    size_t configsBefore; // configurations reported before this frame
};
struct Recording {
    std::mutex lock;
    std::vector<Bytes> configs;
    std::vector<EncodedFrame> frames;

    void attach(H264Encoder& encoder);
    std::vector<EncodedFrame> takeFrames();
};

// The parameter sets of a configuration payload (after its 12-byte header).
Bytes parameterSetsOf(const Bytes& configPayload);

// A private directory under the system's temporary directory, removed with the object.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a program found on PATH with exactly these arguments (no shell), its standard output and error
// into the given files (or /dev/null). Returns its exit status, or -1 when it could not run.
int runTool(const std::vector<std::string>& arguments, const std::string& outputFile = "/dev/null",
            const std::string& errorFile = "/dev/null");

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, ByteView bytes);

// The access units of a raw H.264 (Annex B) file, as FFmpeg's own demuxer splits them.
std::vector<Bytes> accessUnitsOfFile(const std::filesystem::path& path);

// Start code + SPS + start code + PPS from the first access unit that carries both.
Bytes parameterSetsOfStream(const std::vector<Bytes>& accessUnits);

} // namespace tavlo::test
