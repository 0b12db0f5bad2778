// The video path's costs on this machine, each beside the floor it is built on, with the ratios the
// goals are stated in:
//   - decode + render per frame at 720p, 1080p and 4K on one and two decoding threads, beside
//     libavcodec decoding the same stream alone: rendering should add at most half of the decode cost
//     at 1080p, and 4K should decode and render in well under a 30 fps frame time on two cores;
//   - encoding per frame at each capture preset's size, rate and bitrate, beside its frame time;
//   - peak memory and fresh pages over 1000 frames of 1080p through encoder, decoder and renderer:
//     nothing should allocate a picture-sized buffer per frame.
#include "TavloCore/Thread.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/video/YuvPicture.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/Goals.h"
#include "bench/video/Footage.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo;
using tavlo::bench::Footage;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stream {
    Bytes parameterSets;
    std::vector<Bytes> frames;
    std::vector<bool> keys;
    double encodeMs = 0; // mean per frame
};

Stream encode(int width, int height, int fps, int bitrate, int count) {
    // One coding for the whole recording: the decoders here get its one configuration, and on a busy
    // machine the time budget would switch the coding part-way.
    H264Encoder encoder(width, height, fps, bitrate, H264Encoder::noBudget);
    Stream stream;
    encoder.onConfig = [&](Bytes payload) {
        stream.parameterSets.assign(payload.begin() + 12, payload.end());
    };
    encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
        stream.frames.push_back(std::move(payload));
        stream.keys.push_back(key);
    };
    Footage footage(width, height);
    YuvPicture picture(width, height);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        footage.frame(i, picture);
        auto start = Clock::now();
        encoder.encode(picture, double(i) / fps, 0);
        total += msSince(start);
    }
    encoder.close();
    stream.encodeMs = total / count;
    return stream;
}

// libavcodec alone, set up as the decoder sets it up: avcC with 4-byte lengths, low delay, slices.
double decodeAloneMs(const Stream& stream, int threads, int passes) {
    auto sets = AnnexB::parameterSets(stream.parameterSets).value();
    Bytes record{1, sets.sps[1], sets.sps[2], sets.sps[3], 0xFF, 0xE1};
    BigEndian::append16(record, uint16_t(sets.sps.size()));
    append(record, sets.sps);
    record.push_back(1);
    BigEndian::append16(record, uint16_t(sets.pps.size()));
    append(record, sets.pps);
    std::vector<Bytes> packets;
    for (auto& frame : stream.frames) {
        Bytes p = AnnexB::toLengthPrefixed(frame);
        p.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packets.push_back(std::move(p));
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, record.data(), record.size());
    c->extradata_size = int(record.size());
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = threads;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double best = 1e9;
    for (int pass = 0; pass <= passes; ++pass) { // pass 0 warms up
        auto start = Clock::now();
        for (auto& p : packets) {
            packet->data = p.data();
            packet->size = int(p.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            avcodec_send_packet(c, packet);
            if (avcodec_receive_frame(c, frame) == 0)
                av_frame_unref(frame);
        }
        if (pass > 0)
            best = std::min(best, msSince(start) / double(packets.size()));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return best;
}

// `shown`, when given, is set to the pictures published in the timed passes.
double decodeAndRenderMs(const Stream& stream, int threads, int passes, int rotation = 0,
                         size_t* shown = nullptr) {
    int published = 0, warming = 0;
    Decoder decoder([&](std::shared_ptr<PixelBuffer>, double) { ++published; }, threads);
    decoder.configure(30, stream.parameterSets);
    double best = 1e9;
    for (int pass = 0; pass <= passes; ++pass) {
        auto start = Clock::now();
        for (size_t i = 0; i < stream.frames.size(); ++i)
            decoder.decode(stream.frames[i], int64_t(i) * 33'333, stream.keys[i], rotation);
        if (pass > 0)
            best = std::min(best, msSince(start) / double(stream.frames.size()));
        else
            warming = published;
    }
    if (shown)
        *shown = size_t(published - warming);
    if (published != int(stream.frames.size()) * (passes + 1))
        std::printf("  (only %d of %zu frames published)\n", published,
                    stream.frames.size() * size_t(passes + 1));
    return best;
}

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

int main(int argc, char** argv) {
    bench::BenchOptions options("bench_video",
                                "Encoding, decoding and rendering costs, and memory per frame, at "
                                "720p, 1080p and 4K.");
    options.parseOrExit(argc, argv);
    struct Size {
        const char* name;
        int width, height, fps, bitrate; // the capture presets: hd720, automatic, uhd4k
    };
    const Size sizes[] = {{"720p", 1280, 720, 30, 4'000'000},
                          {"1080p", 1920, 1080, 30, 8'000'000},
                          {"4K", 3840, 2160, 30, 40'000'000}};

    std::printf("Encoding (x264 through libavcodec, %d usable cores)\n", usableCores());
    std::printf("  %-6s %8s %10s %12s %10s\n", "preset", "fps", "Mbit/s", "ms/frame", "of budget");
    std::vector<Stream> streams;
    for (const Size& s : sizes) {
        streams.push_back(encode(s.width, s.height, s.fps, s.bitrate, s.width > 1920 ? 40 : 90));
        double budget = 1000.0 / s.fps;
        std::printf("  %-6s %8d %10.1f %12.2f %9.0f%%\n", s.name, s.fps, s.bitrate / 1e6,
                    streams.back().encodeMs, 100 * streams.back().encodeMs / budget);
    }

    std::printf("\nDecoding and rendering into 1920 x 1080 planar 4:2:0 (best of 3 passes, ms per frame)\n");
    std::printf("  %-6s %8s %14s %16s %10s %16s\n", "size", "threads", "decode alone", "decode+render",
                "render", "render/decode");
    double ratio1080 = 0, fourKTwoThreads = 0;
    size_t shown1080 = 0, shown4K = 0; // the pictures each goal's figure rests on
    for (size_t i = 0; i < std::size(sizes); ++i)
        for (int threads : {1, 2}) {
            double alone = decodeAloneMs(streams[i], threads, 3);
            size_t shown = 0;
            double full = decodeAndRenderMs(streams[i], threads, 3, 0, &shown);
            double render = full - alone;
            std::printf("  %-6s %8d %14.2f %16.2f %10.2f %16.2f\n", sizes[i].name, threads, alone, full,
                        render, render / alone);
            if (i == 1 && threads == 1) {
                ratio1080 = render / alone;
                shown1080 = shown;
            }
            if (i == 2 && threads == 2) {
                fourKTwoThreads = full;
                shown4K = shown;
            }
        }
    {
        // A phone held upright: the picture is turned and drawn 608 pixels wide between black bars.
        double alone = decodeAloneMs(streams[1], 1, 3);
        double full = decodeAndRenderMs(streams[1], 1, 3, 90);
        std::printf("  %-6s %8d %14.2f %16.2f %10.2f %16.2f  (turned 90 degrees)\n", "1080p", 1, alone, full,
                    full - alone, (full - alone) / alone);
    }

    std::printf("\nMemory over 1000 frames of 1080p (encode, decode, render)\n");
    {
        H264Encoder encoder(1920, 1080, 30, 8'000'000);
        Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {}, 2);
        Bytes pending;
        bool pendingKey = false;
        encoder.onConfig = [&](Bytes payload) { decoder.configure(30, ByteView(payload).subspan(12)); };
        encoder.onFrame = [&](Bytes payload, int64_t, bool key, int) {
            pending = std::move(payload);
            pendingKey = key;
        };
        Footage footage(1920, 1080);
        YuvPicture picture(1920, 1080);
        auto step = [&](int i) {
            footage.frame(i, picture);
            encoder.encode(picture, i / 30.0, 0);
            decoder.decode(pending, int64_t(i) * 33'333, pendingKey, 0);
        };
        for (int i = 0; i < 30; ++i) // warm: pools and codec buffers made
            step(i);
        long rssBefore = statusKilobytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
        long faultsBefore = minorFaults();
        for (int i = 30; i < 1030; ++i)
            step(i);
        long faults = minorFaults() - faultsBefore;
        long peak = statusKilobytes("VmHWM:");
        std::printf("  resident before %.1f MB, peak during %.1f MB (+%.1f MB)\n", rssBefore / 1024.0,
                    peak / 1024.0, (peak - rssBefore) / 1024.0);
        std::printf("  fresh pages per frame %.1f (one new 1080p picture buffer would be about 760)\n",
                    faults / 1000.0);
    }

    std::printf("\nGoals (every picture of the three timed passes shown)\n");
    bench::Goals goals;
    using Direction = bench::Goals::Direction;
    goals.report("  1080p render / decode on one thread", ratio1080, Direction::atMost, 0.5, "", shown1080,
                 streams[1].frames.size() * 3);
    goals.report("  4K decode + render on two threads", fourKTwoThreads, Direction::atMost, 33.3 * 0.75,
                 "ms per frame", shown4K, streams[2].frames.size() * 3);
    return goals.finish();
}
