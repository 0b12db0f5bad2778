// Stream session throughput and latency on loopback, printed beside raw TCP with the same frame sizes:
// frames per second and MB/s from a StreamServer to a StreamClient (sealed records, one ack per frame,
// at most two frames in flight), the same bytes over a bare TCP connection, and the median time from
// offering a frame to the phone having its receipt. Goals: the protocol costs under 10 % of the raw
// transfer at 33 KB, and a frame's ack round trip stays under 1 ms.
//
//   bench_stream [seconds per measurement, default 2]

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/receiver/StreamClientDelegate.h"
#include "TavloCore/sender/StreamServer.h"
#include "TavloCore/sender/StreamServerHooks.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/Goals.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo {
namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr int serverSendBuffer = 65'536; // what the stream server sets outside detail mode

struct Rate {
    double fps;
    double mbps; // MB/s, 10^6 bytes
};

Bytes accessUnit(size_t size) {
    Bytes out(size, 0x5a);
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    out[4] = 0x65;
    return out;
}

// Counts decoded frames and lets a feeder wait for them.
class CountingDelegate : public StreamClientDelegate {
public:
    void clientConfigure(int, int, int, ByteView) override {}
    DecodeResult clientDecode(ByteView, int64_t, bool, int) override {
        {
            std::lock_guard guard(lock_);
            ++decoded_;
        }
        changed_.notify_all();
        return DecodeResult::published;
    }
    void clientEvent(const StreamClient::Event&) override {}

    int64_t decoded() {
        std::lock_guard guard(lock_);
        return decoded_;
    }
    // Waits until fewer than `limit` offered frames are still undecoded (or a second passes).
    void waitBelow(int64_t offered, int64_t limit) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(1), [&] { return offered - decoded_ < limit; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t decoded_ = 0;
};

// Signals every receipt the server has handled (it reports a bitrate after each one past start-up).
class ReceiptHooks : public StreamServerHooks {
public:
    void requestKeyFrame() override {}
    void setBitrate(int) override {
        {
            std::lock_guard guard(lock_);
            ++receipts_;
        }
        changed_.notify_all();
    }
    void status(StreamStatus status) override {
        std::lock_guard guard(lock_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    void failed(const SessionFailure&) override {} // every session here ends by its client stopping
    bool accepts(uint32_t) override { return true; }

    int64_t receipts() {
        std::lock_guard guard(lock_);
        return receipts_;
    }
    bool waitReceipts(int64_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return receipts_ >= count; });
    }
    bool waitStatus(StreamStatus status) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t receipts_ = 0;
    std::vector<StreamStatus> statuses_;
};

// A served session: server, client, the configuration sent and the start-up frame acknowledged.
struct Session {
    Session()
        : token(randomBytes(16)), hooks(std::make_shared<ReceiptHooks>()),
          delegate(std::make_shared<CountingDelegate>()), server(token, Quality::automatic, hooks, 0) {
        if (!server.start())
            std::abort();
        client = std::make_unique<StreamClient>(loopback, server.boundPort(), token, delegate);
        client->start();
        if (!hooks->waitStatus(StreamStatus::paired))
            std::abort();
        server.setConfig(
            WireRecord::configPayload(1920, 1080, 30, Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}));
        server.offer(accessUnit(1000), 0, true, 0);
        if (!hooks->waitStatus(StreamStatus::sending))
            std::abort();
    }
    ~Session() {
        client->stop();
        client->join();
        server.close();
        server.join();
    }

    Bytes token;
    std::shared_ptr<ReceiptHooks> hooks;
    std::shared_ptr<CountingDelegate> delegate;
    StreamServer server;
    std::unique_ptr<StreamClient> client;
};

// Key frames offered as fast as the acks allow: two in flight and one waiting.
Rate protocolRate(size_t size, double seconds) {
    Session session;
    const Bytes frame = accessUnit(size);
    int64_t offered = session.delegate->decoded();
    const int64_t first = offered;
    const double start = monotonicNow();
    int64_t pts = 1;
    while (monotonicNow() - start < seconds) {
        session.delegate->waitBelow(offered, 3);
        session.server.offer(frame, pts++, true, 0);
        ++offered;
    }
    const int64_t frames = session.delegate->decoded() - first;
    const double elapsed = monotonicNow() - start;
    return {frames / elapsed, double(frames) * double(size) / elapsed / 1e6};
}

// The same frames over a bare TCP connection, read whole on the other side.
Rate rawRate(size_t size, double seconds, bool serverBuffer) {
    TCPListener listener(0);
    auto writer = TCPConnection::connect(loopback, listener.port(), 5);
    auto reader = listener.accept(5);
    if (serverBuffer)
        writer->setSendBuffer(serverSendBuffer);
    const Bytes frame = accessUnit(size);
    std::atomic<int64_t> received{0};
    std::thread readThread([&] {
        Bytes into(size);
        try {
            for (;;) {
                reader->readExact(std::span(into), 5, 5);
                received.fetch_add(1);
            }
        } catch (...) {
        }
    });
    const double start = monotonicNow();
    int64_t frames = 0;
    for (; monotonicNow() - start < seconds; ++frames)
        writer->writeAll(frame, 5);
    while (received.load() < frames)
        std::this_thread::yield();
    const double elapsed = monotonicNow() - start;
    writer->shutdown();
    readThread.join();
    return {frames / elapsed, double(frames) * double(size) / elapsed / 1e6};
}

// The same frames over bare TCP paced like the stream: at most two unanswered, each answered with 44
// bytes (an ack record with timing), the answers read by a thread of their own that wakes the writer.
// This is the protocol's traffic pattern and thread layout without records, sealing or queueing.
Rate pacedRawRate(size_t size, double seconds) {
    TCPListener listener(0);
    auto writer = TCPConnection::connect(loopback, listener.port(), 5);
    auto reader = listener.accept(5);
    writer->setSendBuffer(serverSendBuffer);
    const Bytes frame = accessUnit(size);
    const Bytes answer(44, 3);
    std::mutex lock;
    std::condition_variable answered;
    int inFlight = 0; // guarded by lock
    std::atomic<int64_t> received{0};
    std::thread receiver([&] {
        Bytes into(size);
        try {
            for (;;) {
                reader->readExact(std::span(into), 5, 5);
                received.fetch_add(1);
                reader->writeAll(answer, 5);
            }
        } catch (...) {
        }
    });
    std::thread answers([&] {
        Bytes into(answer.size());
        try {
            for (;;) {
                writer->readExact(std::span(into), 5, 5);
                std::lock_guard guard(lock);
                --inFlight;
                answered.notify_all();
            }
        } catch (...) {
        }
    });
    const double start = monotonicNow();
    int64_t frames = 0;
    for (; monotonicNow() - start < seconds; ++frames) {
        {
            std::unique_lock guard(lock);
            answered.wait(guard, [&] { return inFlight < 2; });
            ++inFlight;
        }
        writer->writeAll(frame, 5);
    }
    while (received.load() < frames)
        std::this_thread::yield();
    const double elapsed = monotonicNow() - start;
    writer->shutdown();
    reader->shutdown();
    receiver.join();
    answers.join();
    return {frames / elapsed, double(frames) * double(size) / elapsed / 1e6};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// From offering one frame to the server having handled its receipt, one frame at a time.
double protocolRoundTripMs(size_t size, int count) {
    Session session;
    const Bytes frame = accessUnit(size);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const int64_t before = session.hooks->receipts();
        const double started = monotonicNow();
        session.server.offer(frame, i + 1, true, 0);
        if (!session.hooks->waitReceipts(before + 1))
            std::abort();
        samples.push_back((monotonicNow() - started) * 1000);
    }
    return median(samples);
}

// The same frame and a 44-byte answer (an ack record with timing) over bare TCP.
double rawRoundTripMs(size_t size, int count) {
    TCPListener listener(0);
    auto near = TCPConnection::connect(loopback, listener.port(), 5);
    auto far = listener.accept(5);
    const Bytes frame = accessUnit(size);
    const Bytes answer(44, 3);
    std::thread echo([&] {
        Bytes into(size);
        try {
            for (;;) {
                far->readExact(std::span(into), 5, 5);
                far->writeAll(answer, 5);
            }
        } catch (...) {
        }
    });
    std::vector<double> samples;
    Bytes reply(answer.size());
    for (int i = 0; i < count; ++i) {
        const double started = monotonicNow();
        near->writeAll(frame, 5);
        near->readExact(std::span(reply), 5, 5);
        samples.push_back((monotonicNow() - started) * 1000);
    }
    near->shutdown();
    echo.join();
    return median(samples);
}

} // namespace
} // namespace tavlo

int main(int argc, char** argv) {
    using namespace tavlo;
    double seconds = 2;
    bench::BenchOptions options("bench_stream",
                                "Stream session throughput and receipt round trip on loopback, "
                                "beside raw TCP with the same frames.");
    options.leadingNumber("SECONDS", seconds, 0.2, 600, "seconds per measurement");
    options.parseOrExit(argc, argv);
    struct Size {
        const char* name;
        size_t bytes;
    };
    const Size sizes[] = {{"33 KB", 33'000}, {"1 MiB", 1'048'576}};

    std::printf("%-8s %-40s %10s %10s\n", "frame", "path", "frames/s", "MB/s");
    double costAt33 = 0;
    size_t framesAt33 = 0; // the frames the protocol moved at 33 KB
    for (const Size& size : sizes) {
        const Rate raw = rawRate(size.bytes, seconds, false);
        const Rate rawServerBuffer = rawRate(size.bytes, seconds, true);
        const Rate paced = pacedRawRate(size.bytes, seconds);
        const Rate protocol = protocolRate(size.bytes, seconds);
        auto row = [&](const char* path, const Rate& rate) {
            std::printf("%-8s %-40s %10.0f %10.1f\n", size.name, path, rate.fps, rate.mbps);
        };
        row("raw TCP, streaming", raw);
        row("raw TCP, streaming, 64 KiB send buffer", rawServerBuffer);
        row("raw TCP, 2 unanswered, 44-byte answers", paced);
        std::printf("%-8s %-40s %10.0f %10.1f   %.1f %% of paced raw, %.1f %% of streaming raw\n", size.name,
                    "stream server -> client, acked", protocol.fps, protocol.mbps,
                    100 * protocol.mbps / paced.mbps, 100 * protocol.mbps / raw.mbps);
        if (size.bytes == 33'000 && paced.mbps > 0) {
            costAt33 = 100 * (1 - protocol.mbps / paced.mbps);
            framesAt33 = size_t(std::min(protocol.fps, paced.fps) * seconds);
        }
    }
    const int roundTrips = 400;
    const double protocolRt = protocolRoundTripMs(33'000, roundTrips);
    const double rawRt = rawRoundTripMs(33'000, 400);
    std::printf(
        "\nmedian round trip of one 33 KB frame: %.3f ms through the session (offer to receipt handled), "
        "%.3f ms over raw TCP (frame and 44-byte answer)\n",
        protocolRt, rawRt);
    bench::Goals goals;
    using Direction = bench::Goals::Direction;
    // A figure from fewer than a hundred frames says little about a rate of thousands a second.
    goals.report("protocol cost at 33 KB, of the raw transfer paced the same way", costAt33,
                 Direction::atMost, 10, "%", framesAt33, 100);
    goals.report("ack round trip of a 33 KB frame", protocolRt, Direction::atMost, 1, "ms",
                 size_t(roundTrips), size_t(roundTrips));
    return goals.finish();
}
