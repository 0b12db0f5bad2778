/*
 * Supplies the video tests with pictures whose right colours can be computed, and with the means
 * to judge what comes out. A Scene maps a point of the unit square and a frame number to RGB;
 * paint turns it into YUV planes, and psnr evaluates the same function again to score a rendered
 * buffer read through pixelAt. The rest records an encoder's callbacks, runs external tools, and
 * reads and splits files.
 */
#include "VideoSupport.h"

#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/WireRecord.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tavlo::test {

namespace {

constexpr double pi = 3.14159265358979323846;

// Gives 0 up to edge0, 1 from edge1 on, and between them a cubic that is flat at both ends: x =
// 0.12 between 0.10 and 0.14 gives 0.5.
double smoothstep(double edge0, double edge1, double x) {
    double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

uint8_t clampByte(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Video-range BT.709 (or BT.601) from 0...255 RGB.
void toYuv(Rgb c, double& y, double& cb, double& cr, Matrix matrix = Matrix::bt709) {
    double kr = matrix == Matrix::bt709 ? 0.2126 : 0.299, kb = matrix == Matrix::bt709 ? 0.0722 : 0.114;
    double r = c.r / 255, g = c.g / 255, b = c.b / 255;
    double luma = kr * r + (1 - kr - kb) * g + kb * b;
    y = 16 + 219 * luma;
    // The divisor scales the colour difference to ±0.5, so chroma stays within 128 ± 112. Pure red
    // in BT.709 comes to 63, 102, 240 once rounded.
    cb = 128 + 224 * (b - luma) / (2 * (1 - kb));
    cr = 128 + 224 * (r - luma) / (2 * (1 - kr));
}

} // namespace

// sin(2πx) from a table: the scene is evaluated for every pixel of every picture of every test, and
// std::sin would make painting 4K pictures the slowest part of the suite.
double sinTurns(double x) {
    constexpr int size = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t(size + 1);
        for (int i = 0; i <= size; ++i)
            t[size_t(i)] = std::sin(2 * pi * i / size);
        return t;
    }();
    // Subtracting the floor brings negative phases into the table too: -0.25 becomes 0.75, which
    // is entry 3072.
    double f = (x - std::floor(x)) * size;
    // For a tiny negative x the subtraction can round to exactly 1, which would give index 4096.
    // Capped at 4095, the weight becomes 1 and the table's extra last entry is read.
    int i = std::min(int(f), size - 1);
    double w = f - i;
    return table[size_t(i)] * (1 - w) + table[size_t(i) + 1] * w;
}

Rgb scene(double u, double v, int frame) {
    double t = frame;
    Rgb c{128 + 80 * sinTurns(u * 1.5 + 0.013 * t), 128 + 80 * sinTurns(v * 1.2 - 0.017 * t + 0.16),
          128 + 80 * sinTurns((u + v) * 0.8 + 0.011 * t + 0.32)};
    // The disc's centre moves from 0.25 to 0.74 of the width within 60 frames, then starts again.
    // The factor 16 / 9 below makes the disc round in a 16:9 picture.
    double cx = 0.25 + 0.5 * (frame % 60) / 60.0, cy = 0.5;
    double dx = (u - cx) * 16 / 9, dy = v - cy;
    double d2 = dx * dx + dy * dy;
    // Comparing squares spares the square root for points outside the disc.
    if (d2 >= 0.14 * 0.14)
        return c;
    double a = 1 - smoothstep(0.10, 0.14, std::sqrt(d2));
    return {c.r + a * (230 - c.r), c.g + a * (40 - c.g), c.b + a * (40 - c.b)};
}

Rgb markers(double u, double v, int) {
    if (v < 0.2 && u < 0.2)
        return {220, 30, 30};
    if (v < 0.2 && u >= 0.8)
        return {30, 30, 220};
    return {128, 128, 128};
}

void paint(YuvPicture& picture, const Scene& scene, int frame, Matrix matrix) {
    int w = picture.width(), h = picture.height();
    std::vector<Rgb> row0(static_cast<size_t>(w)), row1(static_cast<size_t>(w));
    auto sampleRow = [&](std::vector<Rgb>& row, int y) {
        for (int x = 0; x < w; ++x)
            row[size_t(x)] = scene((x + 0.5) / w, (y + 0.5) / h, frame);
    };
    // Rows go in pairs because one chroma row serves two luma rows. With an odd height the last
    // row stands in for its missing partner, and only its luma is written.
    for (int y = 0; y < h; y += 2) {
        sampleRow(row0, y);
        if (y + 1 < h)
            sampleRow(row1, y + 1);
        else
            row1 = row0;
        for (int x = 0; x < w; ++x) {
            double luma, cb, cr;
            // Only the luma is kept here; the chroma samples come from the mean of a 2 × 2 block
            // below.
            toYuv(row0[size_t(x)], luma, cb, cr, matrix);
            picture.plane(0)[size_t(y) * picture.stride(0) + size_t(x)] = clampByte(luma);
            if (y + 1 < h) {
                toYuv(row1[size_t(x)], luma, cb, cr, matrix);
                picture.plane(0)[size_t(y + 1) * picture.stride(0) + size_t(x)] = clampByte(luma);
            }
        }
        for (int x = 0; x < w; x += 2) {
            // With an odd width the last column counts twice in its block.
            int x1 = std::min(x + 1, w - 1);
            Rgb s[4] = {row0[size_t(x)], row0[size_t(x1)], row1[size_t(x)], row1[size_t(x1)]};
            Rgb mean{0, 0, 0};
            for (auto& c : s) {
                mean.r += c.r / 4;
                mean.g += c.g / 4;
                mean.b += c.b / 4;
            }
            double luma, cb, cr;
            toYuv(mean, luma, cb, cr, matrix);
            picture.plane(1)[size_t(y / 2) * picture.stride(1) + size_t(x / 2)] = clampByte(cb);
            picture.plane(2)[size_t(y / 2) * picture.stride(2) + size_t(x / 2)] = clampByte(cr);
        }
    }
}

YuvPicture picture(int width, int height, const Scene& scene, int frame) {
    YuvPicture p(width, height);
    paint(p, scene, frame);
    return p;
}

Bytes rawI420(const YuvPicture& picture) {
    Bytes out;
    for (int i = 0; i < YuvPicture::planeCount; ++i)
        for (int y = 0; y < picture.planeHeight(i); ++y) {
            // Copies planeWidth bytes of a row and leaves out the rest of the stride: a 4 × 2
            // picture gives 8 + 2 + 2 = 12 bytes.
            const uint8_t* row = picture.plane(i) + size_t(y) * picture.stride(i);
            out.insert(out.end(), row, row + picture.planeWidth(i));
        }
    return out;
}

Pixel pixelAt(const PixelBuffer& buffer, int x, int y) {
    double luma = (buffer.plane(0)[size_t(y) * size_t(buffer.planeStride(0)) + size_t(x)] - 16) * 255.0 / 219;
    double cb =
        (buffer.plane(1)[size_t(y / 2) * size_t(buffer.planeStride(1)) + size_t(x / 2)] - 128) * 255.0 / 224;
    double cr =
        (buffer.plane(2)[size_t(y / 2) * size_t(buffer.planeStride(2)) + size_t(x / 2)] - 128) * 255.0 / 224;
    // Inverts toYuv for BT.709: 1.5748 is 2 × (1 - 0.2126) and 1.8556 is 2 × (1 - 0.0722). Green
    // is then solved from the luma equation. The chroma is that of the pixel's own 2 × 2 block,
    // without interpolation.
    double r = luma + 1.5748 * cr, b = luma + 1.8556 * cb;
    double g = (luma - 0.2126 * r - 0.0722 * b) / 0.7152;
    auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(b), clamp(g), clamp(r), 255};
}

double psnr(const PixelBuffer& output, const PictureRenderer::Placement& p, const Scene& scene, int frame,
            bool swapRedBlue) {
    // Every other pixel each way: a quarter of the work, and no fault shows in only one pixel of four.
    double sum = 0;
    double count = 0;
    for (int y = p.y; y < p.y + p.height; y += 2)
        for (int x = p.x; x < p.x + p.width; x += 2) {
            ++count;
            // Maps the centre of the output pixel back to the unit square, relative to the placed
            // rectangle, so the bars do not count.
            Rgb want = scene((x - p.x + 0.5) / p.width, (y - p.y + 0.5) / p.height, frame);
            if (swapRedBlue)
                std::swap(want.r, want.b);
            Pixel got = pixelAt(output, x, y);
            double dr = got.r - std::clamp(want.r, 0.0, 255.0);
            double dg = got.g - std::clamp(want.g, 0.0, 255.0);
            double db = got.b - std::clamp(want.b, 0.0, 255.0);
            sum += dr * dr + dg * dg + db * db;
        }
    double mse = sum / (3.0 * count);
    // An exact match would divide by zero and is given as 99 instead. A mean squared error of
    // 65.025 gives 30 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double lumaPsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double d = double(a[size_t(y) * strideA + x]) - double(b[size_t(y) * strideB + x]);
            sum += d * d;
        }
    double mse = sum / (double(width) * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Recording::attach(H264Encoder& encoder) {
    // Both callbacks hold a pointer to this Recording, so it must stay alive and in place for as
    // long as the encoder may call them.
    encoder.onConfig = [this](Bytes payload) {
        std::lock_guard guard(lock);
        configs.push_back(std::move(payload));
    };
    encoder.onFrame = [this](Bytes payload, int64_t pts, bool key, int degrees) {
        std::lock_guard guard(lock);
        // The number of configurations is read under the same lock that guards their arrival,
        // which ties the frame to those reported before it.
        frames.push_back({std::move(payload), pts, key, degrees, configs.size()});
    };
}

std::vector<EncodedFrame> Recording::takeFrames() {
    std::lock_guard guard(lock);
    // Leaves an empty list behind, so the next call returns only later frames. The configurations
    // stay, and configsBefore goes on counting across calls.
    return std::exchange(frames, {});
}

Bytes parameterSetsOf(const Bytes& configPayload) {
    if (configPayload.size() < WireRecord::configHeaderSize)
        throw std::runtime_error("short configuration payload");
    return Bytes(configPayload.begin() + WireRecord::configHeaderSize, configPayload.end());
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-video-XXXXXX").string();
    // mkdtemp writes the generated name over the six X's, so the pattern has to be writable and
    // afterwards holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

int runTool(const std::vector<std::string>& arguments, const std::string& outputFile,
            const std::string& errorFile) {
    // The pointers borrow the strings in arguments, which outlive the spawn. The list must hold at
    // least the program's name, as argv[0] is what gets looked up.
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, and there is then no child to wait for.
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty bytes; no exception is thrown.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<Bytes> accessUnitsOfFile(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), av_find_input_format("h264"), nullptr) < 0)
        throw std::runtime_error("cannot open " + path.string());
    std::vector<Bytes> units;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // The bytes are copied because the unref below gives up the packet's hold on them.
        units.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return units;
}

Bytes parameterSetsOfStream(const std::vector<Bytes>& accessUnits) {
    // The first access unit with both sets decides and later ones are not looked at; a stream with
    // none throws.
    for (auto& unit : accessUnits)
        if (auto sets = AnnexB::parameterSets(unit)) {
            Bytes out;
            append(out, AnnexB::startCode);
            append(out, sets->sps);
            append(out, AnnexB::startCode);
            append(out, sets->pps);
            return out;
        }
    throw std::runtime_error("stream without parameter sets");
}

} // namespace tavlo::test
