/*
 * Runs the receiving end of a stream on a worker thread: run() repeats connection attempts, and
 * runAttempt() connects, shakes hands and then reads records until something throws or the client
 * is stopped. Records become delegate calls and events, and a handled frame is answered with an
 * ack that carries the latest health level. Errors leave an attempt as exceptions, which run()
 * turns into a Failure and a disconnected event. Owner and worker share the Core; its lock guards
 * the running flag and the current connection, through which stop() reaches a blocked worker.
 */
#include "TavloCore/receiver/StreamClient.h"

#include "TavloCore/Thread.h"
#include "TavloCore/audio/AudioPayload.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/protocol/ConfigPayload.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/protocol/TimingPayload.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/receiver/HealthStability.h"
#include "TavloCore/receiver/ReceiverHealth.h"
#include "TavloCore/receiver/StreamClientDelegate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tavlo {

namespace {

constexpr double connectTimeout = 3;
constexpr double handshakeTimeout = 5;
constexpr double startupStall = 10; // from the handshake to the first decoded frame
constexpr double frameStall = 1;    // between decoded frames afterwards
// Handed to every read beside the time left to the stall deadline, which shrinks from read to read
// while this stays fixed.
constexpr double recordTimeout = 2;
constexpr double ackTimeout = 1;
constexpr double retryDelay = 1;
// Shortest span over which rates are averaged; a window closes on the first frame that arrives at
// or after it.
constexpr double windowSeconds = 2;

using Failure = StreamClient::Failure;

// Call this only from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and with none in flight it would terminate the program. Errors without a case
// of their own, including whatever a delegate throws, come out as interrupted.
Failure failureOfCurrentError() {
    try {
        throw;
    } catch (const Error<ProtocolError>& error) {
        if (error.value == ProtocolError::phoneNotVerified)
            return Failure::phoneNotVerified;
        if (error.value == ProtocolError::wrongKey)
            return Failure::wrongKey;
    } catch (const Error<SocketError>& error) {
        if (error.value == SocketError::closed())
            return Failure::closed;
        if (error.value == SocketError::timedOut())
            return Failure::timedOut;
    } catch (...) {
    }
    return Failure::interrupted;
}

} // namespace

std::string_view StreamClient::text(Failure failure) {
    switch (failure) {
    case Failure::phoneNotVerified:
        return "This phone's key has changed. Scan a new code.";
    case Failure::wrongKey:
        return wrongKeyText;
    case Failure::closed:
        return "The phone closed the connection.";
    case Failure::timedOut:
        return "The phone stopped responding. Reconnecting.";
    // Shares the sentence after the switch, which also covers a value outside the enumeration.
    case Failure::interrupted:
        break;
    }
    return "The connection was interrupted. Reconnecting.";
}

// These factories fill only the fields of their own kind. The rest keep their defaults, so two
// events of one kind compare equal when their own figures do.
StreamClient::Event StreamClient::Event::streaming(int width, int height, int fps, int rotation) {
    Event event = of(Kind::streaming);
    event.width = width;
    event.height = height;
    event.fps = fps;
    event.rotation = rotation;
    return event;
}

StreamClient::Event StreamClient::Event::health(int level, HealthReason reason, double receivingMbps,
                                                double decodedFps) {
    Event event = of(Kind::health);
    event.level = level;
    event.reason = reason;
    event.receivingMbps = receivingMbps;
    event.decodedFps = decodedFps;
    return event;
}

StreamClient::Event StreamClient::Event::timing(double captureToSendMs, double transferMs) {
    Event event = of(Kind::timing);
    event.captureToSendMs = captureToSendMs;
    event.transferMs = transferMs;
    return event;
}

StreamClient::Event StreamClient::Event::disconnected(Failure failure) {
    Event event = of(Kind::disconnected);
    event.failure = failure;
    event.message = std::string(text(failure));
    return event;
}

struct StreamClient::Core {
    Core(uint32_t ip, uint16_t port, Bytes token, std::weak_ptr<StreamClientDelegate> delegate, Clock clock)
        : ip(ip), port(port), token(std::move(token)), delegate(std::move(delegate)),
          clock(std::move(clock)) {}

    const uint32_t ip;
    const uint16_t port;
    const Bytes token;
    const std::weak_ptr<StreamClientDelegate> delegate;
    const Clock clock;

    // Lock order: lock, then the connection's own lock.
    std::mutex lock;
    std::condition_variable stopped;           // wakes the pause between attempts
    bool running = true;                       // guarded by lock
    std::shared_ptr<TCPConnection> connection; // guarded by lock: the current attempt's connection
    std::atomic<bool> finished{false};         // set by the worker as its last step

    bool isRunning() {
        std::lock_guard guard(lock);
        return running;
    }

    // The delegate is held strongly just for this call: if its owner lets go meanwhile, it lives
    // until the call returns and is then destroyed on this thread.
    void send(const Event& event) {
        if (auto target = delegate.lock())
            target->clientEvent(event);
    }

    void run();
    void runAttempt();
};

namespace {

// What one connection attempt knows; discarded when it ends. Worker thread only.
struct Attempt {
    std::shared_ptr<SecureRecords> records;
    WireRecord record; // the record being handled; its payload's memory serves the next one
    HealthStability stability;
    double start = 0;
    int width = 0;
    int height = 0;
    int fps = 30;
    bool configured = false;
    bool timingRequested = false;
    bool keyRequestsRead = false; // the phone's config said it reads keyFrameWanted
    // Set by the first decoded frame; it switches the stall deadline from startupStall to
    // frameStall and starts the health windows.
    bool measuring = false;
    double windowStart = 0;
    double lastFrameAt = 0;
    // Counts decoded frames of the window only, while bytes takes in the payload of undecoded ones
    // too.
    int frames = 0;
    uint64_t bytes = 0;
    double transferAverageMs = 0;
    double decodeAverageMs = 0;
    // Goes out with every ack; it stays 0, no judgement, until the first window has closed.
    int shownLevel = 0;
};

// A new sample gets a fifth of the weight: an average of 10 and a sample of 20 give 12. An average
// of 0 counts as not started, so the first sample is taken whole.
void smooth(double& average, double sample) {
    average = average == 0 ? sample : 0.8 * average + 0.2 * sample;
}

} // namespace

void StreamClient::Core::run() {
    nameCurrentThread("webcam-receiver");
    while (isRunning()) {
        std::optional<Failure> failure;
        try {
            runAttempt();
        } catch (...) {
            failure = failureOfCurrentError();
        }
        // Sent with the lock free, because the delegate may call stop(), which takes it. When a
        // stop made the attempt fail, running is already false and nothing is reported.
        if (failure && isRunning())
            send(Event::disconnected(*failure));

        // Held while the connection is dropped, so stop() finds either one it can shut down or
        // none. The wait below releases the lock while it sleeps.
        std::unique_lock guard(lock);
        if (connection) {
            connection->close();
            connection.reset();
        }
        // stop() cuts the pause short: nothing is left to wait for.
        stopped.wait_for(guard, std::chrono::duration<double>(retryDelay), [this] { return !running; });
    }
    finished.store(true);
}

// Returns normally only when the client has been stopped; other endings leave as exceptions for
// run() to report.
void StreamClient::Core::runAttempt() {
    send(Event::connecting());
    std::shared_ptr<TCPConnection> connected = TCPConnection::connect(ip, port, connectTimeout);
    {
        // stop() may have come during the connect, when there was no connection to shut down, so
        // the flag is checked again here. Storing and checking under one lock leaves no gap: a
        // later stop() finds the connection.
        std::lock_guard guard(lock);
        connection = connected;
        if (!running)
            return;
    }
    Attempt attempt;
    attempt.records = Handshake::computer(*connected, token, handshakeTimeout);

    // The start is taken before the event goes out, so that whoever hears `authenticated` knows the
    // stall deadline already runs.
    attempt.start = attempt.windowStart = attempt.lastFrameAt = clock();
    send(Event::authenticated());

    // The outer loop takes the deadline anew after each frame record; the inner one reads other
    // records against the same deadline. With a start at 100 s the first decoded frame is due by
    // 110 s; if it is decoded at 104 s, the next is due by 105 s.
    for (;;) {
        // Only decoded frames move the deadline; configs, undecodable frames and foreign records do not.
        const double deadline =
            attempt.measuring ? attempt.lastFrameAt + frameStall : attempt.start + startupStall;
        bool frameHandled = false;
        while (!frameHandled) {
            const double remaining = deadline - clock();
            if (remaining <= 0)
                fail(SocketError::timedOut());
            WireRecord& record = attempt.record;
            attempt.records->read(*connected, int64_t(WireRecord::maxRecord), remaining, recordTimeout,
                                  record);

            if (record.type == WireRecord::config) {
                // A config may come again in mid-stream. It replaces size, rate and flags, while
                // the measurements carry on and no second streaming event follows.
                const ConfigPayload config = ConfigPayload::decode(record.payload);
                attempt.width = int(config.width);
                attempt.height = int(config.height);
                attempt.fps = int(config.fps);
                if (auto target = delegate.lock())
                    target->clientConfigure(attempt.width, attempt.height, attempt.fps, config.parameterSets);
                send(Event::waitingForVideo());
                attempt.configured = true;
                attempt.timingRequested = (record.flags & WireRecord::timingFlag) != 0;
                attempt.keyRequestsRead = (record.flags & WireRecord::keyRequestsFlag) != 0;
            } else if (record.type == WireRecord::frame) {
                // Ends the attempt; this protocol error has no case of its own and is reported as
                // interrupted.
                if (!attempt.configured)
                    fail(ProtocolError::shortConfiguration);
                const int rotation = WireRecord::rotation(record.flags);
                const bool key = (record.flags & 0x01) != 0;
                const double transferMs = attempt.records->lastTransfer() * 1000;

                const double before = clock();
                // Stays dropped when the delegate is gone: the frame is then acknowledged, but it
                // neither moves the stall deadline nor asks for a key frame.
                DecodeResult result = DecodeResult::dropped;
                if (auto target = delegate.lock())
                    result = target->clientDecode(record.payload, record.pts, key, rotation);
                const bool decoded = result == DecodeResult::published;
                const double now = clock();
                // The delegate's whole call counts as decoding time, whether or not it published a
                // picture.
                const double decodeSeconds = std::max(now - before, 0.0);

                attempt.bytes += record.payload.size();
                if (decoded) {
                    attempt.frames += 1;
                    attempt.lastFrameAt = now;
                }
                if (decoded && !attempt.measuring) {
                    // The first decoded frame opens the first window; it is not counted in it.
                    send(Event::streaming(attempt.width, attempt.height, attempt.fps, rotation));
                    attempt.measuring = true;
                    // Cleared after the additions above, which had already counted this frame and
                    // the payloads of undecoded ones before it.
                    attempt.frames = 0;
                    attempt.bytes = 0;
                    attempt.windowStart = now;
                    attempt.lastFrameAt = now;
                }
                // Undecoded frames count here too, and unlike the window's counters these averages
                // carry over from one window to the next.
                smooth(attempt.transferAverageMs, transferMs);
                smooth(attempt.decodeAverageMs, decodeSeconds * 1000);

                if (attempt.measuring) {
                    const double elapsed = now - attempt.windowStart;
                    // Only a frame can close a window, so it may run longer than two seconds and
                    // the rates divide by the real span: 63 frames in 2.1 s are 30 a second.
                    if (elapsed >= windowSeconds) {
                        const double decodedFps = attempt.frames / elapsed;
                        ReceiverHealth health = ReceiverHealth::measure(decodedFps, attempt.transferAverageMs,
                                                                        attempt.decodeAverageMs, attempt.fps);
                        attempt.shownLevel =
                            attempt.stability.update(health.level, int64_t(now * 1000), false);
                        // Bytes become megabits per second: 2,625,000 bytes in 2.1 s give 10.
                        send(Event::health(attempt.shownLevel, health.reason,
                                           double(attempt.bytes) * 8 / elapsed / 1e6, decodedFps));
                        attempt.frames = 0;
                        attempt.bytes = 0;
                        attempt.windowStart = now;
                    }
                }

                // Every frame is acknowledged, decoded or not: the phone paces itself on these.
                const uint32_t processingUs = uint32_t(std::min(decodeSeconds * 1e6, 4294967295.0));
                WireRecord ack = WireRecord::makeAck(record.pts, attempt.timingRequested, processingUs,
                                                     uint8_t(attempt.shownLevel));
                // Until a key frame arrives every ack asks for one, of a phone that reads the wish; the
                // phone throttles its requests.
                if (attempt.keyRequestsRead &&
                    (result == DecodeResult::needsKeyFrame || result == DecodeResult::waitingForKey))
                    ack.flags |= WireRecord::keyFrameWanted;
                attempt.records->write(*connected, ack, ackTimeout);
                // Ends the inner loop, so the next deadline is worked out from the updated
                // lastFrameAt.
                frameHandled = true;
            } else if (record.type == WireRecord::timing) {
                // The phone's share of the delay; a short or unmeasured one is no figure.
                if (auto timing = TimingPayload::decode(record.payload); timing && timing->valid)
                    send(Event::timing(timing->captureToSendUs / 1000.0, timing->transferUs / 1000.0));
            } else if (record.type == WireRecord::audio) {
                // Sound does not move the stall deadline: only pictures show that the camera works.
                if (auto audio = AudioPayload::decode(record.payload))
                    if (auto target = delegate.lock())
                        target->clientAudio(audio->captureUs, audio->packet);
            }
            // Any other record type is dropped.
            if (!isRunning())
                return;
        }
    }
}

StreamClient::StreamClient(uint32_t ip, uint16_t port, Bytes token,
                           std::weak_ptr<StreamClientDelegate> delegate, Clock clock)
    : core_(std::make_shared<Core>(ip, port, std::move(token), std::move(delegate), std::move(clock))) {}

// Destroying a joinable std::thread terminates the program, hence the detach. Not waiting also
// allows the client to be destroyed from within a delegate call, where a join would wait for
// itself.
StreamClient::~StreamClient() {
    stop();
    if (thread_.joinable())
        thread_.detach(); // the worker holds the core and ends on its own
}

// The thread stays joinable after its work is done, until it is joined, so a second call is
// ignored. The lambda captures the core and not this, which may be destroyed first.
void StreamClient::start() {
    if (thread_.joinable())
        return;
    thread_ = std::thread([core = core_] { core->run(); });
}

// The flag changes under the lock so that the worker cannot test it, miss the notification and
// then sleep out the whole pause. The lock also keeps run() from releasing the connection during
// the shutdown.
void StreamClient::stop() {
    {
        std::lock_guard guard(core_->lock);
        core_->running = false;
        // Shutting down (not closing) wakes a blocked read or write at once; the worker closes.
        if (core_->connection)
            core_->connection->shutdown();
    }
    core_->stopped.notify_all();
}

bool StreamClient::finished() const {
    return core_->finished.load();
}

// A thread cannot join itself, so a call from the worker is ignored, as is one before start() or
// after an earlier join.
void StreamClient::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

} // namespace tavlo
