#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/audio/AudioPayload.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/StreamClient.h"
#include "TavloCore/receiver/StreamClientDelegate.h"
#include "TavloCore/sender/StreamServerHooks.h"
#include "TavloCore/sender/StreamSnapshot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::test {

// Loose upper bound for anything that should happen "at once": these machines are shared and slow
// under the sanitizers, so no test asserts a tight timing.
inline constexpr double generous = 10;

// Polls `done` every millisecond until it holds or `timeout` seconds pass.
template <class Predicate>
bool eventually(Predicate done, double timeout = generous) {
    const double until = monotonicNow() + timeout;
    while (!done()) {
        if (monotonicNow() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clock for the stream types, readable from any thread. Frozen, it moves only when the test says so,
// which makes the 0.1 s, 0.3 s and 1 s rules exact. Running, it follows the monotonic clock plus the
// jumps the test makes, so that blocking reads (whose time-outs are real seconds) stay consistent with
// it and a 10 s rule takes a fraction of a second.
class TestClock {
public:
    enum Mode { frozen, running };
    // A start of 1024 keeps binary fractions of a second exact in a double.
    explicit TestClock(Mode mode, double start = 1024)
        : mode_(mode), base_(mode == frozen ? start : start - monotonicNow()) {}

    double now() const { return mode_ == frozen ? base_.load() : monotonicNow() + base_.load(); }
    void advance(double seconds) {
        double value = base_.load();
        while (!base_.compare_exchange_weak(value, value + seconds)) {
        }
    }
    std::function<double()> function() const {
        return [this] { return now(); };
    }

private:
    const Mode mode_;
    std::atomic<double> base_; // frozen: the time; running: the offset from the monotonic clock
};

inline Bytes parameterSets() {
    return {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
}

inline Bytes configPayload(uint32_t width = 1920, uint32_t height = 1080, uint32_t fps = 30) {
    return WireRecord::configPayload(width, height, fps, parameterSets());
}

// A synthetic access unit: a start code, a slice header byte, then `size` bytes in all.
Bytes framePayload(size_t size, uint8_t fill = 0x5a);

inline WireRecord configRecord(Bytes payload, uint8_t flags = WireRecord::timingFlag) {
    return WireRecord{WireRecord::config, flags, 0, std::move(payload)};
}

inline WireRecord frameRecord(int64_t pts, bool key = true, int degrees = 0, size_t size = 1000) {
    return WireRecord{WireRecord::frame, WireRecord::frameFlags(key, degrees), pts, framePayload(size)};
}

// The stream client's delegate, recording every call. Tests choose what decoding answers and may run
// code inside the calls (advance a clock, block, throw).
class RecordingDelegate : public StreamClientDelegate {
public:
    struct Configure {
        int width, height, fps;
        Bytes parameterSets;
    };
    struct Decode {
        size_t size;
        int64_t pts;
        bool key;
        int rotation;
    };
    using Event = StreamClient::Event;

    // Every event is stamped with this clock (the monotonic one when unset).
    explicit RecordingDelegate(std::function<double()> clock = monotonicNow) : clock_(std::move(clock)) {}

    std::atomic<DecodeResult> decodeAnswer{DecodeResult::published}; // what clientDecode answers
    std::function<void(int64_t pts)> onDecode; // runs inside clientDecode, before it answers
    std::function<void()> onConfigure;         // runs inside clientConfigure
    std::function<void(const Event&)> onEvent; // runs inside clientEvent

    void clientConfigure(int width, int height, int fps, ByteView sets) override;
    DecodeResult clientDecode(ByteView frame, int64_t pts, bool key, int rotation) override;
    void clientEvent(const Event& event) override;

    std::vector<Event> events() const;
    std::vector<double> eventTimes() const;
    std::vector<Configure> configures() const;
    std::vector<Decode> decodeCalls() const;
    // The calls in order: "configure", "decode" and the events' kinds as "event".
    std::vector<std::string> calls() const;
    size_t count(Event::Kind kind) const;
    // The first event of that kind, waiting for it up to `timeout`.
    std::optional<Event> waitFor(Event::Kind kind, double timeout = generous, size_t nth = 1) const;
    // The time stamp of the nth event of that kind; waits like waitFor.
    std::optional<double> timeOf(Event::Kind kind, size_t nth = 1, double timeout = generous) const;

private:
    const std::function<double()> clock_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;         // guarded by lock_
    std::vector<double> times_;         // guarded by lock_
    std::vector<Configure> configures_; // guarded by lock_
    std::vector<Decode> decodeCalls_;   // guarded by lock_
    std::vector<std::string> calls_;    // guarded by lock_
};

// A delegate that also takes the phone's sound, recording each packet with its capture time.
class ListeningDelegate : public RecordingDelegate {
public:
    using RecordingDelegate::RecordingDelegate;

    void clientAudio(int64_t captureUs, ByteView packet) override {
        std::lock_guard guard(audioLock_);
        audio_.push_back(AudioPayload{captureUs, Bytes(packet.begin(), packet.end())});
    }
    std::vector<AudioPayload> audio() const {
        std::lock_guard guard(audioLock_);
        return audio_;
    }

private:
    mutable std::mutex audioLock_;
    std::vector<AudioPayload> audio_; // guarded by audioLock_
};

// The stream server's hooks, recording every call.
class RecordingHooks : public StreamServerHooks {
public:
    explicit RecordingHooks(std::function<double()> clock = monotonicNow) : clock_(std::move(clock)) {}

    std::atomic<bool> acceptAll{true};

    void requestKeyFrame() override;
    void setBitrate(int bitrate) override;
    void status(const std::string& text) override;
    void failed(const std::string& reason) override;
    bool accepts(uint32_t address) override;

    int keyRequests() const;
    std::vector<int> bitrates() const;
    std::vector<std::string> statuses() const;
    std::vector<std::string> failures() const;
    std::vector<uint32_t> peers() const;
    size_t count(const std::string& status) const;
    // Waits until `status` has been reported `times` times; gives the clock's time of that report.
    std::optional<double> waitForStatus(const std::string& status, size_t times = 1,
                                        double timeout = generous) const;
    bool waitForFailure(size_t times = 1, double timeout = generous) const;

private:
    const std::function<double()> clock_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int keyRequests_ = 0;               // guarded by lock_
    std::vector<int> bitrates_;         // guarded by lock_
    std::vector<std::string> statuses_; // guarded by lock_
    std::vector<double> statusTimes_;   // guarded by lock_
    std::vector<std::string> failures_; // guarded by lock_
    std::vector<uint32_t> peers_;       // guarded by lock_
};

// One end of a stream connection after a handshake, driven by a test: the fault phone or fault
// computer that a test scripts record by record.
struct SecureEnd {
    std::unique_ptr<TCPConnection> connection;
    std::shared_ptr<SecureRecords> records;

    void send(const WireRecord& record, double timeout = 5);
    void sendRaw(ByteView bytes, double timeout = 5);
    // The next record, or nothing when none begins within `firstByte` seconds.
    std::optional<WireRecord> read(double firstByte = generous, int64_t maxPlaintext = WireRecord::maxRecord);
};

// A phone's listening socket on loopback. Each accept takes the next attempt of the client.
class ScriptedPhone {
public:
    explicit ScriptedPhone(Bytes token) : token_(std::move(token)), listener_(0) {}

    uint16_t port() const { return listener_.port(); }

    // The next connection, before any handshake; nothing when none comes within `timeout`.
    std::unique_ptr<TCPConnection> acceptRaw(double timeout = generous);
    // The next connection with the phone's handshake done (throws what the handshake throws).
    std::optional<SecureEnd> accept(double timeout = generous);
    // A phone without the token: it answers the computer's proof without checking it, with a proof of
    // its own that cannot match.
    std::unique_ptr<TCPConnection> acceptAsImpostor(double timeout = generous);

private:
    Bytes token_;
    TCPListener listener_;
};

// A computer connecting to a stream server on loopback and proving `token`.
SecureEnd connectComputer(uint16_t port, ByteView token);

// Acknowledges `pts` the way a computer does, with an optional raw payload and health flags.
WireRecord ackRecord(int64_t pts, uint8_t flags = 0, Bytes payload = {});

// A four-byte ack payload asking for a bitrate ceiling.
Bytes ceilingPayload(int32_t ceiling);

// A twelve-byte ack payload with timing.
Bytes timingPayload(int32_t ceiling, uint32_t processingUs, uint32_t timingValid = 1);

// Counts of this process's open descriptors and threads, and its resident memory in bytes.
size_t openDescriptors();
size_t threadCount();
size_t residentBytes();

} // namespace tavlo::test

namespace tavlo {
// Readable failure messages for the values tests compare.
void PrintTo(const StreamSnapshot& snapshot, std::ostream* out);
void PrintTo(const StreamClient::Event& event, std::ostream* out);
} // namespace tavlo
