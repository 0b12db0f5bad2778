/*
 * Exercises the phone's parts one by one and then the built program as a whole. A drawn pattern
 * goes through the real encoder and decoder, and its capture time and corner colours are read back
 * from the decoded planes; option parsing and WAV reading are checked on good and bad input. The
 * program tests start the binary in a shell, then judge its exit status and printed text, and one
 * decodes the recording it left behind.
 */
#include "TavloCore/Clock.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/video/TimeStrip.h"
#include "phone/CaptureFailure.h"
#include "phone/PhoneOptions.h"
#include "phone/TestPattern.h"
#include "phone/WavFileSource.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavlo {
namespace {

// The picture stays null until the decoder delivers one, so callers check it before reading
// planes.
struct Decoded {
    std::shared_ptr<PixelBuffer> picture;
    double seconds = -1;
};

// The pattern through the real encoder and decoder, as a computer receives it: 1920 × 1080 planar 4:2:0.
Decoded throughTheCodec(int width, int height, double captureTime, int rotation = 0) {
    TestPattern pattern(width, height);
    YuvPicture picture(width, height);
    H264Encoder encoder(width, height, 30, 4'000'000);
    Decoded out;
    // Each delivered picture replaces the one before, so the result is the last that came out.
    Decoder decoder([&](std::shared_ptr<PixelBuffer> p, double s) {
        out.picture = std::move(p);
        out.seconds = s;
    });
    // Both callbacks are set before the first encode, since the configuration has to reach the
    // decoder ahead of the frames. The payload begins with a record header, which is cut off so
    // that the decoder gets only what follows it.
    encoder.onConfig = [&](Bytes payload) {
        decoder.configure(30, ByteView(payload).subspan(WireRecord::configHeaderSize));
    };
    encoder.onFrame = [&](Bytes payload, int64_t pts, bool key, int degrees) {
        decoder.decode(payload, pts, key, degrees);
    };
    // Three pictures a thirtieth of a second apart all carry the same capture time, so it does not
    // matter to the check which of them is delivered last.
    for (int i = 0; i < 3; ++i) {
        pattern.draw(i, captureTime, picture);
        encoder.encode(picture, 1.0 + i / 30.0, rotation);
    }
    // The callbacks write into out by reference, so the encoder is finished before out is
    // returned.
    encoder.finish();
    return out;
}

// The picture's colour at (x, y) as B, G, R, read with the BT.709 video-range matrix.
std::array<int, 3> bgrAt(const PixelBuffer& p, int x, int y) {
    // Chroma planes have half the width and height, hence the halved coordinates. Pure red is
    // stored as Y 63, Cb 102, Cr 240: luma becomes 54.7, and the result is B 0, G 0, R 255. Values
    // are not clamped and may fall slightly outside 0 to 255.
    double luma = 1.164 * (p.plane(0)[size_t(y) * size_t(p.planeStride(0)) + size_t(x)] - 16);
    double cb = p.plane(1)[size_t(y / 2) * size_t(p.planeStride(1)) + size_t(x / 2)] - 128;
    double cr = p.plane(2)[size_t(y / 2) * size_t(p.planeStride(2)) + size_t(x / 2)] - 128;
    return {int(luma + 2.112 * cb), int(luma - 0.213 * cb - 0.533 * cr), int(luma + 1.793 * cr)};
}

// Compares channel by channel; a difference of 40 still passes and 41 does not, which leaves room
// for the loss of coding and the rounding in bgrAt.
bool near(std::array<int, 3> bgr, std::array<int, 3> expected) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(bgr[i] - expected[i]) > 40)
            return false;
    return true;
}

TEST(TestPattern, CaptureTimeAndCornersSurviveTheCodec) {
    const double captured = wallClockNow();
    // Both sizes are read back at the decoder's 1920 × 1080, so the strip width and the corner
    // positions below serve for either.
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(width);
        Decoded d = throughTheCodec(width, height, captured);
        ASSERT_TRUE(d.picture);
        // The read is given a clock 100 seconds past the capture and must still return the capture
        // time, not a time near that clock.
        auto read =
            TimeStrip::readLuma(d.picture->plane(0), d.picture->planeStride(0), 0, 0, 1920, captured + 100);
        ASSERT_TRUE(read);
        EXPECT_NEAR(*read, captured, 1e-4);

        // Upright: red top left, green top right, blue bottom left, yellow bottom right (B, G, R).
        EXPECT_TRUE(near(bgrAt(*d.picture, 100, 200), {0, 0, 255}));
        EXPECT_TRUE(near(bgrAt(*d.picture, 1820, 200), {0, 255, 0}));
        EXPECT_TRUE(near(bgrAt(*d.picture, 100, 1000), {255, 0, 0}));
        EXPECT_TRUE(near(bgrAt(*d.picture, 1820, 1000), {0, 255, 255}));
    }
}

TEST(TimeStrip, ReadResolvesTheWrapAndRefusesOtherPictures) {
    const int width = 1920, height = 64;
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    std::vector<uint8_t> luma(size_t(width) * height, 128);
    // At this size a double still resolves well under a microsecond, so the fraction survives far
    // within the tolerance of 1e-4.
    const double captured = 1'800'000'000.1234;
    TimeStrip::write(captured, luma.data(), width, width);
    // Copies each luma sample into B, G and R, so both readers see the same strip. The fourth byte
    // stays 0.
    for (size_t i = 0; i < luma.size(); ++i)
        for (int c = 0; c < 3; ++c)
            bgra[i * 4 + size_t(c)] = luma[i];
    auto read = TimeStrip::read(bgra.data(), width * 4, 0, 0, width, captured + 5);
    ASSERT_TRUE(read);
    EXPECT_NEAR(*read, captured, 1e-4);

    auto fromLuma = TimeStrip::readLuma(luma.data(), width, 0, 0, width, captured + 5);
    ASSERT_TRUE(fromLuma);
    EXPECT_NEAR(*fromLuma, captured, 1e-4);

    std::fill(bgra.begin(), bgra.end(), 128); // a grey picture carries no time
    EXPECT_FALSE(TimeStrip::read(bgra.data(), width * 4, 0, 0, width, captured));
    std::fill(luma.begin(), luma.end(), 128);
    EXPECT_FALSE(TimeStrip::readLuma(luma.data(), width, 0, 0, width, captured));
}

TEST(PhoneOptions, ParsesAndRefuses) {
    // Puts a program name in front, as argv has one, so that the first real argument is not taken
    // for it.
    auto parse = [](std::vector<const char*> args, std::string& error) {
        args.insert(args.begin(), "tavlo-phone");
        return PhoneOptions::parse(int(args.size()), const_cast<char**>(args.data()), error);
    };
    std::string error;
    auto options = parse({"--source", "/dev/video2", "--quality", "uhd4k", "--rotation", "270", "--port", "0",
                          "--address", "10.0.0.5", "--usb", "tvl-pair://1/aa/bb"},
                         error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->source, "/dev/video2");
    EXPECT_EQ(options->quality, Quality::uhd4k);
    EXPECT_EQ(options->rotation, 270);
    EXPECT_EQ(options->streamPort, 0);
    // The first part of the address is the highest byte: 10 is 0x0A and 5 is the lowest byte,
    // 0x05.
    EXPECT_EQ(options->linkAddress, 0x0A000005u);
    EXPECT_TRUE(options->usb);
    EXPECT_EQ(options->pairLinks, std::vector<std::string>{"tvl-pair://1/aa/bb"});
    EXPECT_EQ(options->testBFrames, 0) << "the product's stream has no B-frames";
    EXPECT_EQ(options->recordPath, "") << "nothing is recorded unless asked";
    // A new parse starts from the defaults: the source given before is replaced, and options left
    // out here, such as the audio file, are empty or off.
    options = parse({"--source", "ramp", "--test-b-frames", "2", "--record", "/tmp/out.h264"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->source, "ramp");
    EXPECT_EQ(options->recordPath, "/tmp/out.h264");
    EXPECT_EQ(options->testBFrames, 2);
    EXPECT_TRUE(options->audioFile.empty());
    EXPECT_FALSE(options->noAudio);
    options = parse({"--audio-file", "tone.wav", "--no-audio", "--audio", "alsa_input.usb-mic"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->audioFile, "tone.wav");
    EXPECT_TRUE(options->noAudio);
    EXPECT_EQ(options->audio, "alsa_input.usb-mic");

    // Several entries sit just outside what is taken: 360 degrees where 270 passes, a port above
    // 65535, zero seconds. Others end before the value their option needs, or give an empty one.
    const std::vector<std::vector<const char*>> refused = {
        {"--quality", "8k"},
        {"--rotation", "45"},
        {"--rotation", "360"},
        {"--port", "70000"},
        {"--port"},
        {"--address", "host"},
        {"--seconds", "0"},
        {"--bogus"},
        {"--test-b-frames", "5"},
        {"--test-b-frames", "-1"},
        {"--audio-file"},
        {"--audio", ""},
        {"--record"},
        {"--record", ""},
    };
    for (const auto& args : refused) {
        // Emptied first, so the usage text found below must come from this parse and not from the
        // one before.
        error.clear();
        EXPECT_FALSE(parse(args, error)) << args[0];
        EXPECT_NE(error.find("usage"), std::string::npos);
    }
}

// Integer samples are read as value / 32768, channels are averaged, and only 48 kHz files of 16-bit
// integers or 32-bit floats with one or two channels are taken.
TEST(WavFileSource, ReadsFilesOf48KhzSamplesAndRefusesOthers) {
    const std::vector<float> mono = {0.5f, -0.25f, 0.0f, -1.0f};
    const std::vector<float> stereo = {0.5f, 0.25f, -1.0f, -0.5f};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<float> samples; // empty: refused
    };
    // Four 16-bit samples make 8 data bytes; 3 are cut off, so the chunk's header promises more
    // than the file has.
    std::vector<uint8_t> truncated = test::wavBytes(mono);
    truncated.resize(truncated.size() - 3);
    std::vector<uint8_t> odd = test::wavBytes(mono);
    std::memcpy(odd.data(), "RIFX", 4);
    std::vector<uint8_t> noData = test::wavBytes(mono);
    // In the standard layout 36 bytes hold the 12-byte RIFF header and the 24-byte format chunk,
    // so the file ends where the data chunk would begin.
    noData.resize(36);
    // Expected 16-bit values are the integers in the file over 32768: 0.5 is stored as 16383 and
    // reads as slightly less than 0.5. Stereo divides the sum of two by 65536, which is their
    // mean. Floats come back unchanged, or averaged: 0.5 and 0.25 give 0.375.
    const Case cases[] = {
        {"16-bit mono", test::wavBytes(mono), {16383 / 32768.0f, -8191 / 32768.0f, 0.0f, -32767 / 32768.0f}},
        {"16-bit stereo",
         test::wavBytes(stereo, 48'000, 2),
         {(16383 + 8191) / 65536.0f, (-32767 - 16383) / 65536.0f}},
        {"float mono", test::wavBytes(mono, 48'000, 1, 3, 32), mono},
        {"float stereo", test::wavBytes(stereo, 48'000, 2, 3, 32), {0.375f, -0.75f}},
        {"44.1 kHz", test::wavBytes(mono, 44'100), {}},
        {"8-bit", test::wavBytes(mono, 48'000, 1, 1, 8), {}},
        {"three channels", test::wavBytes(std::vector<float>(6), 48'000, 3), {}},
        {"a data chunk longer than the file", truncated, {}},
        {"not RIFF", odd, {}},
        {"no data chunk", noData, {}},
        {"no samples", test::wavBytes({}), {}},
    };
    for (const Case& c : cases) {
        // Each path checks the opposite expectation too: a file read although its samples are
        // empty fails here, and one refused although it has samples fails in the handler.
        try {
            EXPECT_EQ(WavFileSource::samples(c.file), c.samples) << c.what;
            EXPECT_FALSE(c.samples.empty()) << c.what << " read";
        } catch (const Error<CaptureFailure>& e) {
            EXPECT_TRUE(c.samples.empty()) << c.what << " refused";
            EXPECT_EQ(e.value, CaptureFailure::audioFileUnsupported) << c.what;
        }
    }
}

// The program itself, for the errors a person at the terminal sees.
struct ProgramRun {
    // The program's exit code, or -1 when it did not exit by itself, as after a signal.
    int status;
    std::string output;
};

// Runs the program for at most three seconds and returns its exit code with both output streams
// merged. The configuration folder is the same for every call, so stores written by one run are
// there for the next. Arguments are pasted into a shell command, so they need shell syntax.
ProgramRun runPhone(const std::string& arguments) {
    auto home = std::filesystem::temp_directory_path() / "tavlo-phone-test";
    std::filesystem::create_directories(home);
    std::string command = "XDG_CONFIG_HOME=" + home.string() +
                          " DBUS_SESSION_BUS_ADDRESS=disabled: " + TAVLO_PHONE_BINARY +
                          " --discovery-port 0 --seconds 3 " + arguments + " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // Waits for the program and yields a wait status, not an exit code; the macros below take it
    // apart.
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(PhoneProgram, ClearErrorsForMissingCameraUnreadableFileAndPortInUse) {
    ProgramRun camera = runPhone("--port 0 --source /dev/video97");
    EXPECT_EQ(camera.status, 1);
    EXPECT_NE(camera.output.find("No camera at /dev/video97."), std::string::npos) << camera.output;

    ProgramRun file = runPhone("--port 0 --source /nonexistent/clip.mp4");
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.output.find("Cannot read the video file /nonexistent/clip.mp4"), std::string::npos)
        << file.output;

    ProgramRun sound = runPhone("--port 0 --audio-file /nonexistent/tone.wav");
    EXPECT_EQ(sound.status, 1);
    EXPECT_NE(sound.output.find("Cannot read the sound file /nonexistent/tone.wav."), std::string::npos)
        << sound.output;

    ProgramRun recording = runPhone("--port 0 --record /nonexistent/stream.h264");
    EXPECT_EQ(recording.status, 1);
    EXPECT_NE(recording.output.find("cannot write the recording /nonexistent/stream.h264"), std::string::npos)
        << recording.output;

    // Holds a free port chosen by the system until the test ends, so the program is certain to
    // find it taken.
    TCPListener taken(0);
    ProgramRun port = runPhone("--port " + std::to_string(taken.port()));
    EXPECT_EQ(port.status, 1);
    EXPECT_NE(port.output.find("cannot listen on TCP port " + std::to_string(taken.port())),
              std::string::npos)
        << port.output;
}

// The pictures libavcodec decodes from a raw H.264 file, and their size.
struct FileDecode {
    // The size is that of the last picture; all stay 0 when nothing decodes.
    int pictures = 0, width = 0, height = 0;
};

// Splits the whole file into coded units with the parser, sends each to the decoder and counts
// what comes out, with no configuration besides what the file itself holds.
FileDecode decodeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FileDecode result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0) {
        auto drain = [&] {
            // One packet may yield no picture or several, so this takes pictures until the decoder
            // wants more input or has ended.
            while (avcodec_receive_frame(context, frame) == 0) {
                ++result.pictures;
                result.width = frame->width;
                result.height = frame->height;
                av_frame_unref(frame);
            }
        };
        size_t at = 0;
        // The parser's last call, with no data, hands over the unit it still holds.
        for (bool last = false; !last;) {
            last = at >= data.size();
            // The parser may use only part of the input and leaves the packet size at 0 until a
            // unit is complete, so the position advances by what it used.
            int used = av_parser_parse2(parser, context, &packet->data, &packet->size,
                                        last ? nullptr : data.data() + at, int(data.size() - at),
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            at += size_t(std::max(used, 0));
            if (packet->size > 0 && avcodec_send_packet(context, packet) == 0)
                drain();
        }
        // A null packet tells the decoder that the stream has ended, and it then releases pictures
        // it was still holding back.
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    av_parser_close(parser);
    return result;
}

TEST(PhoneProgram, PrintsItsLinkAndRunsRecordingWhatItEncodes) {
    auto recording = std::filesystem::temp_directory_path() / "tavlo-phone-test-recording.h264";
    // A recording left by an earlier run would otherwise be able to satisfy the checks.
    std::filesystem::remove(recording);
    ProgramRun run = runPhone("--port 0 --quality hd720 --address 127.0.0.1 --record " + recording.string());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("connection link: tvl://127.0.0.1:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Waiting for your computer"), std::string::npos) << run.output;
    // About three seconds at 30 fps, every picture decodable from the file alone.
    FileDecode decoded = decodeFile(recording.string());
    // Three seconds at 30 fps would give about 90 pictures; a third of that is enough, so a slow
    // start does not fail the test.
    EXPECT_GE(decoded.pictures, 30);
    EXPECT_EQ(decoded.width, 1280);
    EXPECT_EQ(decoded.height, 720);
    std::filesystem::remove(recording);
}

} // namespace
} // namespace tavlo
