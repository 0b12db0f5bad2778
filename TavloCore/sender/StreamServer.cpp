#include "TavloCore/sender/StreamServer.h"

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/Thread.h"
#include "TavloCore/TimerSource.h"
#include "TavloCore/audio/AudioPayload.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/AckPayload.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/protocol/TimingPayload.h"
#include "TavloCore/receiver/HealthStability.h"
#include "TavloCore/receiver/StreamHealth.h"
#include "TavloCore/sender/HandshakeGate.h"
#include "TavloCore/sender/RateControl.h"
#include "TavloCore/sender/ReceiptMeter.h"
#include "TavloCore/sender/ReceiptWatchdog.h"
#include "TavloCore/sender/StreamServerHooks.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace tavlo {

namespace {

constexpr double handshakeTimeout = 5;
// A computer sends its hello as soon as it is connected; a connection silent for this long is not one.
constexpr double helloDeadline = 2;
// A proven computer waiting for its turn longer than its own start-up stall deadline has given up.
constexpr double turnWait = 10;
constexpr double acceptSlice = 0.25;
constexpr double writeTimeout = 5;
constexpr double startupNoVideo = 10;
constexpr double noVideo = 2;
constexpr double staleOffer = 0.1;
constexpr double keyFrameInterval = 0.3;
// Timing in every ack, and the computer may ask for key frames in them.
constexpr uint8_t configFlags = WireRecord::timingFlag | WireRecord::keyRequestsFlag;
constexpr double watchdogInterval = 0.05;
constexpr double receiptFirstByteTimeout = 86400; // a receipt may take a day to begin...
constexpr double receiptTimeout = 2;              // ...but not to arrive once it has
constexpr int64_t maxReceiptPlaintext = 1024;
constexpr size_t maxPending = 2;
constexpr size_t maxPendingBytes = 4'194'304;
constexpr int minimumCeiling = 800'000;
constexpr int sendBuffer = 65'536;
constexpr int detailSendBuffer = 1'048'576; // room for a 4K frame in the kernel
constexpr int maxLevelReceipts = 300;       // before this many, only the computer's own level is shown
constexpr int64_t silentReceiptsMs = 700;   // no receipt for longer: bad, whatever else is known
constexpr double maxCaptureAge = 1;         // an encoder takes less than this from capture to offer

int64_t wholeMs(double seconds) {
    return int64_t(seconds * 1000);
}

uint32_t wholeUs(double ms) {
    return uint32_t(std::clamp(ms * 1000, 0.0, 4294967295.0));
}

// When a queued frame's picture was captured, on the server's clock. The phone's encoder stamps each
// frame with its capture on the monotonic clock the server runs on. A relayed frame's pts is on its
// sender's clock, so its way is counted from where it began (which its round trip already includes); a
// pts that cannot be a capture on this clock counts from the offer.
double capturedAt(const StreamServer::Queued& queued) {
    if (queued.began)
        return *queued.began;
    const double pts = double(queued.frame.pts) / 1e6;
    if (pts <= queued.since && queued.since - pts <= maxCaptureAge)
        return pts;
    return queued.since;
}

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

template <class E>
std::optional<E> errorValue(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error<E>& e) {
        return e.value;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

const char* describe(StreamServer::StreamFailure failure) {
    switch (failure) {
    case StreamServer::StreamFailure::noVideo:
        return "noVideo";
    }
    return "StreamFailure";
}

struct StreamServer::Core : std::enable_shared_from_this<StreamServer::Core> {
    Core(Bytes token, Quality quality, std::weak_ptr<StreamServerHooks> hooks, uint16_t port, Clock clock)
        : token(std::move(token)), port(port), detailMode(quality.detailMode()),
          rate(quality.maxBitrate(), detailMode), hooks(std::move(hooks)), clock(std::move(clock)) {}

    // A computer that passed the handshake and waits for its turn.
    struct Proven {
        std::shared_ptr<TCPConnection> connection;
        std::shared_ptr<SecureRecords> records;
        double since;
    };

    const Bytes token;
    const uint16_t port;
    const bool detailMode;
    RateControl rate; // its own lock
    const std::weak_ptr<StreamServerHooks> hooks;
    const Clock clock;
    HandshakeGate gate; // its own lock

    // Lock order: lock, then the locks inside stability, rate and the sockets; no other lock is taken
    // under it and no hook is called while it is held. The gate's lock is never held with it.
    mutable std::mutex lock;
    std::condition_variable condition; // a frame offered, a receipt read or failed, a computer proven,
                                       // a handshake over, the server closed
    HealthStability stability;         // its own lock
    // Everything below is guarded by lock.
    bool running = true;
    bool connected = false;
    std::shared_ptr<TCPListener> listener;
    std::shared_ptr<TCPConnection> socket;        // the connection being served
    std::shared_ptr<TCPConnection> receiptSocket; // the connection whose receipts are awaited
    ReceiptWatchdog deadlines;                    // one per frame sent and not acknowledged
    std::deque<Receipt> receiptQueue;
    std::exception_ptr receiptFailure;
    double recoveredAt = -1;   // the first receipt after the last missed deadline
    std::deque<Proven> proven; // oldest first
    int handshakes = 0;        // handshake threads alive
    std::deque<Queued> pending;
    size_t pendingBytes = 0;
    std::deque<WireRecord> audioPending; // audio records not yet written, oldest first
    bool needKey = true;
    double lastSync = 0;
    std::optional<Bytes> config;
    int targetFps = 30;
    int captureWidth = 1920;
    ReceiptMeter meter;
    std::unique_ptr<TimerSource> watchdog;
    uint16_t boundPort = 0;

    bool isRunning() const {
        std::lock_guard guard(lock);
        return running;
    }

    template <class Call>
    void withHooks(Call call) const {
        if (auto target = hooks.lock())
            call(*target);
    }
    void status(const std::string& text) const {
        withHooks([&](StreamServerHooks& h) { h.status(text); });
    }
    void setBitrate(int bitrate) const {
        withHooks([&](StreamServerHooks& h) { h.setBitrate(bitrate); });
    }

    // lock held. A flush always makes the next accepted frame a key frame, so the computer never gets a
    // frame that depends on one it did not get.
    void flushLocked() {
        pending.clear();
        pendingBytes = 0;
        needKey = true;
    }

    void requestKeyFrame() {
        {
            std::lock_guard guard(lock);
            const double now = clock();
            if (now - lastSync <= keyFrameInterval)
                return;
            lastSync = now;
        }
        withHooks([](StreamServerHooks& h) { h.requestKeyFrame(); });
    }

    void watchdogTick();
    void acceptLoop(TCPListener& listener);
    void greet(const std::shared_ptr<TCPConnection>& connection);
    void reportHandshakeFailure(const std::exception_ptr& error);
    void serveLoop();
    void serve(const Proven& computer);
    void sendLoop(SecureRecords& records, const std::shared_ptr<TCPConnection>& connection);
    void readReceipts(SecureRecords& records, TCPConnection& connection);
};

void StreamServer::Core::watchdogTick() {
    ReceiptWatchdog::Verdict verdict;
    {
        std::lock_guard guard(lock);
        verdict = deadlines.check(clock());
        if (verdict == ReceiptWatchdog::Verdict::none)
            return;
        if (verdict == ReceiptWatchdog::Verdict::missed) {
            // Whatever waits is stale by now; the computer gets a fresh start with the next key frame.
            flushLocked();
        } else if (receiptSocket) {
            // The receipt reader then fails at once, and with it the session.
            receiptSocket->shutdown();
            receiptSocket.reset();
        }
    }
    // Only a miss cuts the bitrate: the expiry that may follow is the same stall, and a first frame
    // that is never acknowledged says nothing about the link's capacity.
    if (verdict == ReceiptWatchdog::Verdict::missed) {
        requestKeyFrame();
        setBitrate(rate.congestion(wholeMs(clock())));
    }
}

void StreamServer::Core::acceptLoop(TCPListener& listener) {
    status("Ready — connect from your computer");
    while (isRunning()) {
        std::shared_ptr<TCPConnection> connection;
        try {
            connection = listener.accept(acceptSlice);
        } catch (const Error<SocketError>&) {
            if (isRunning())
                status("Cannot open connection. Stop and try again.");
            break;
        }
        if (!connection)
            continue;
        bool accepted = false;
        withHooks([&](StreamServerHooks& h) { accepted = h.accepts(connection->peer()); });
        if (!accepted || !gate.admit(connection)) {
            connection->close();
            continue;
        }
        bool closing;
        {
            std::lock_guard guard(lock);
            closing = !running;
            if (!closing)
                ++handshakes;
        }
        if (closing) {
            gate.leave(connection.get());
            connection->close();
            break;
        }
        // Detached: it holds the core, and join() waits for the count to fall to zero.
        std::thread([core = shared_from_this(), connection] {
            nameCurrentThread("webcam-handshake");
            core->greet(connection);
        }).detach();
    }
    listener.close();
}

void StreamServer::Core::greet(const std::shared_ptr<TCPConnection>& connection) {
    connection->setSendBuffer(detailMode ? detailSendBuffer : sendBuffer);
    std::shared_ptr<SecureRecords> records;
    std::exception_ptr error;
    bool spoke = false;
    try {
        connection->waitFor(POLLIN, monotonicNow() + helloDeadline);
        spoke = true;
        gate.spoke(connection.get());
        records = Handshake::phone(*connection, token, handshakeTimeout);
    } catch (...) {
        error = std::current_exception();
    }
    gate.leave(connection.get());

    bool queued = false;
    {
        std::lock_guard guard(lock);
        if (records && running) {
            proven.push_back(Proven{connection, records, clock()});
            queued = true;
        }
    }
    if (!queued)
        connection->close();
    // A connection that never spoke, or left before finishing, was no computer trying to pair: nobody
    // is told about it.
    if (error && spoke && errorValue<SocketError>(error) != SocketError::closed())
        reportHandshakeFailure(error);

    std::lock_guard guard(lock);
    --handshakes;
    condition.notify_all();
}

void StreamServer::Core::reportHandshakeFailure(const std::exception_ptr& error) {
    {
        // Not over a session that is running fine: its status line stays.
        std::lock_guard guard(lock);
        if (!running || connected)
            return;
    }
    withHooks([&](StreamServerHooks& h) { h.failed(describeError(error)); });
    if (errorValue<SocketError>(error) == SocketError::timedOut())
        status("Computer response timed out — reconnecting");
    else
        status("Pairing failed. Copy the current connection link.");
}

void StreamServer::Core::serveLoop() {
    for (;;) {
        std::optional<Proven> next;
        {
            std::unique_lock guard(lock);
            condition.wait_for(guard, std::chrono::milliseconds(50),
                               [this] { return !running || !proven.empty(); });
            if (!running)
                break;
            if (proven.empty())
                continue;
            next = std::move(proven.front());
            proven.pop_front();
        }
        if (clock() - next->since > turnWait) {
            next->connection->close();
            continue;
        }
        serve(*next);
        next->connection->close();
    }
    // Proven computers still waiting are let go.
    std::deque<Proven> left;
    {
        std::lock_guard guard(lock);
        left.swap(proven);
    }
    for (Proven& p : left)
        p.connection->close();
}

void StreamServer::Core::serve(const Proven& computer) {
    const std::shared_ptr<TCPConnection>& connection = computer.connection;
    {
        std::lock_guard guard(lock);
        if (!running)
            return;
        socket = connection;
        flushLocked();
        connected = true;
        deadlines.reset();
        recoveredAt = -1;
        receiptFailure = nullptr;
        receiptQueue.clear();
        meter.reset(clock());
    }

    std::thread receiptThread;
    std::exception_ptr error;
    try {
        stability.reset();
        status("Computer paired — waiting for video");
        withHooks([](StreamServerHooks& h) { h.requestKeyFrame(); }); // not throttled
        receiptThread = std::thread([this, records = computer.records, connection] {
            nameCurrentThread("webcam-receipts");
            readReceipts(*records, *connection);
        });
        sendLoop(*computer.records, connection);
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        bool expired, stillRunning;
        {
            std::lock_guard guard(lock);
            expired = deadlines.expired();
            stillRunning = running;
        }
        if (stillRunning) {
            withHooks(
                [&](StreamServerHooks& h) { h.failed(expired ? "receipt deadline" : describeError(error)); });
            if (errorValue<StreamFailure>(error) == StreamFailure::noVideo)
                status("No camera video. Stop and start the webcam.");
            else if (expired || errorValue<SocketError>(error) == SocketError::timedOut())
                status("Computer response timed out — reconnecting");
            else
                status("Connection interrupted — waiting for computer");
        }
    }

    // The shutdown makes the receipt reader's blocking read fail.
    connection->shutdown();
    if (receiptThread.joinable())
        receiptThread.join();

    std::lock_guard guard(lock);
    connected = false;
    socket.reset();
    receiptSocket.reset();
    deadlines.reset();
    receiptQueue.clear();
    audioPending.clear();
    flushLocked();
}

void StreamServer::Core::sendLoop(SecureRecords& records, const std::shared_ptr<TCPConnection>& connection) {
    double lastProgress = clock();
    bool startup = true;
    SendWindow window;
    std::optional<Bytes> lastConfig;
    const int minimumSendBuffer = detailMode ? detailSendBuffer : sendBuffer;
    int sendBufferSize = minimumSendBuffer;
    int fps = 30;
    {
        std::lock_guard guard(lock);
        fps = targetFps;
    }

    std::deque<WireRecord> audio;
    for (;;) {
        // Sound goes out as it comes, beside the frames: it takes no place in the window and gets no
        // receipt.
        {
            std::lock_guard guard(lock);
            audio.swap(audioPending);
        }
        for (const WireRecord& record : audio)
            connection->writeAll(records.seal(record), writeTimeout);
        audio.clear();

        // Progress is a receipt, so with nothing in flight this fires when nothing has been offered for
        // that long: the camera stopped producing frames. Frames in flight have their deadlines.
        if (window.empty() && clock() - lastProgress > (startup ? startupNoVideo : noVideo))
            fail(StreamFailure::noVideo);

        if (!window.full(startup, fps)) {
            std::optional<Queued> taken;
            std::optional<Bytes> current;
            {
                std::lock_guard guard(lock);
                fps = targetFps;
                if (!pending.empty() && clock() - pending.front().since > staleOffer)
                    flushLocked();
                if (!pending.empty()) {
                    taken = std::move(pending.front());
                    pending.pop_front();
                    pendingBytes -= taken->frame.payload.size();
                    current = config;
                }
            }
            if (taken && !current) {
                {
                    std::lock_guard guard(lock);
                    flushLocked();
                }
                requestKeyFrame();
                if (!isRunning())
                    return;
                continue;
            }
            if (taken) {
                const double started = clock();
                const double allowance = window.allowance(taken->frame.payload.size(), startup);
                {
                    std::lock_guard guard(lock);
                    deadlines.arm(started + allowance, allowance, startup);
                    receiptSocket = connection;
                }
                if (!lastConfig || *lastConfig != *current) {
                    WireRecord record{WireRecord::config, configFlags, 0, *current};
                    records.write(*connection, record, writeTimeout);
                    lastConfig = std::move(current);
                }
                const double captured = capturedAt(*taken);
                records.write(*connection, taken->frame, writeTimeout);
                // A relayed frame's round trip starts where its way began, before it reached this server.
                const double roundTripStart = std::min(started, taken->began.value_or(started));
                window.add(Sent{std::move(taken->frame), roundTripStart, clock(),
                                std::min(captured, roundTripStart)});
                continue;
            }
        }

        Receipt receipt;
        bool expired;
        double recovered;
        {
            std::unique_lock guard(lock);
            if (receiptFailure)
                std::rethrow_exception(receiptFailure);
            if (window.empty() || receiptQueue.empty()) {
                condition.wait_for(guard, std::chrono::milliseconds(window.empty() ? 5 : 2));
                if (!running)
                    return;
                continue;
            }
            receipt = std::move(receiptQueue.front());
            receiptQueue.pop_front();
            expired = deadlines.expired();
            recovered = recoveredAt;
        }
        Sent sent = window.takeOldest();
        lastProgress = receipt.at;

        // Receipts match the frames strictly in order.
        const std::optional<AckPayload> ack = AckPayload::decode(receipt.record.payload);
        if (receipt.record.type != WireRecord::ack || receipt.record.pts != sent.frame.pts || !ack)
            fail(ProtocolError::receiptMismatch);
        if (expired)
            fail(SocketError::timedOut());

        // The start-up receipt gives no timing sample: its frame waited for the computer to get ready.
        // Nor do the frames that a missed deadline caught in flight, or sent while it was recovered from:
        // the cut at the miss answered that stall already.
        const bool timed = !startup && sent.started >= recovered;
        double rt = 0, unqueuedMs = 0;
        std::optional<TimingPayload> timing;
        {
            double linkMs = 0, p = 0;
            if (timed) {
                rt = (receipt.at - sent.started) * 1000;
                p = ack->timingValid ? ack->processingUs / 1000.0 : 0;
                if (p > rt)
                    p = 0;
                linkMs = rt - p;
                window.roundTrip().add(linkMs, wholeMs(receipt.at));
                unqueuedMs = linkMs - window.roundTrip().queueingMs();
                // Only ever grown within a session: the kernel keeps what it holds anyway.
                if (const int wanted = window.sendBuffer(rate.ceiling(), minimumSendBuffer);
                    wanted > sendBufferSize) {
                    connection->setSendBuffer(wanted);
                    sendBufferSize = wanted;
                }
            }
            std::lock_guard guard(lock);
            const bool windowDone =
                meter.count(receipt.at, sent.frame.payload.size(), receipt.record.flags & 3);
            if (startup)
                meter.restart(receipt.at);
            else if (timed)
                meter.time(linkMs, window.roundTrip().queueingMs(), p, (sent.started - sent.captured) * 1000);
            // The phone's share of the delay goes to the computer once a window, when measured.
            if (windowDone && !startup && meter.timed())
                timing = TimingPayload{wholeUs(meter.captureToSendMs()), wholeUs(meter.transferMs()), true};
        }
        if (startup) {
            status("Sending video to computer");
            startup = false;
        } else {
            const int bitrate =
                timed ? rate.receipt(rt, ack->processingUs, ack->timingValid, wholeMs(receipt.at), unqueuedMs)
                      : rate.bitrate();
            const int ceiling = ack->ceiling;
            setBitrate(ceiling <= 0 ? bitrate : std::min(std::max(ceiling, minimumCeiling), bitrate));
        }
        withHooks(
            [&](StreamServerHooks& h) { h.acknowledged(sent.frame.pts, int(window.limit(startup, fps))); });
        // Not a frame: it takes no place in the window and gets no receipt.
        if (timing)
            records.write(*connection, WireRecord{WireRecord::timing, 0, 0, timing->encode()}, writeTimeout);
        // The computer's decoder lost its footing and cannot go on until the next key frame.
        if (receipt.record.flags & WireRecord::keyFrameWanted)
            requestKeyFrame();
        if (!isRunning())
            return;
    }
}

void StreamServer::Core::readReceipts(SecureRecords& records, TCPConnection& connection) {
    try {
        for (;;) {
            WireRecord record =
                records.read(connection, maxReceiptPlaintext, receiptFirstByteTimeout, receiptTimeout);
            if (record.type != WireRecord::ack)
                continue;
            const double at = clock();
            std::lock_guard guard(lock);
            if (deadlines.receipt())
                recoveredAt = at;
            if (deadlines.empty())
                receiptSocket.reset();
            receiptQueue.push_back(Receipt{std::move(record), at});
            condition.notify_all();
        }
    } catch (...) {
        std::lock_guard guard(lock);
        receiptFailure = std::current_exception();
        condition.notify_all();
    }
}

StreamServer::StreamServer(Bytes token, Quality quality, std::weak_ptr<StreamServerHooks> hooks,
                           uint16_t port, Clock clock)
    : core_(std::make_shared<Core>(std::move(token), quality, std::move(hooks), port, std::move(clock))) {}

StreamServer::~StreamServer() {
    close();
    // The threads hold the core and end on their own.
    if (transport_.joinable())
        transport_.detach();
    if (accept_.joinable())
        accept_.detach();
}

bool StreamServer::start() {
    if (transport_.joinable())
        return false;
    std::shared_ptr<TCPListener> listener;
    try {
        listener = std::make_shared<TCPListener>(core_->port);
    } catch (const Error<SocketError>&) {
        core_->status("Cannot open connection. Stop and try again.");
        return false;
    }
    {
        std::lock_guard guard(core_->lock);
        core_->listener = listener;
        core_->boundPort = listener->port();
    }

    auto watchdog =
        std::make_unique<TimerSource>(DispatchQueue::global(), monotonicNow() + watchdogInterval,
                                      watchdogInterval, 0, false, [weak = std::weak_ptr<Core>(core_)] {
                                          if (auto core = weak.lock())
                                              core->watchdogTick();
                                      });
    watchdog->resume();
    {
        std::lock_guard guard(core_->lock);
        if (core_->running)
            core_->watchdog = std::move(watchdog);
    }
    if (watchdog)
        watchdog->cancel(); // closed meanwhile

    transport_ = std::thread([core = core_] {
        nameCurrentThread("webcam-transport");
        core->serveLoop();
    });
    accept_ = std::thread([core = core_, listener] {
        nameCurrentThread("webcam-accept");
        core->acceptLoop(*listener);
    });
    return true;
}

void StreamServer::setConfig(Bytes config) {
    std::lock_guard guard(core_->lock);
    if (config.size() >= WireRecord::configHeaderSize) {
        core_->captureWidth = int(BigEndian::read32(config.data()));
        core_->targetFps = int(BigEndian::read32(config.data() + 8));
    }
    core_->config = std::move(config);
}

void StreamServer::offer(Bytes data, int64_t pts, bool key, int clockwiseDegrees,
                         std::optional<double> began) {
    {
        std::lock_guard guard(core_->lock);
        Core& c = *core_;
        if (!c.connected)
            return;
        const double now = c.clock();
        if (c.pending.size() > maxPending || c.pendingBytes + data.size() > maxPendingBytes ||
            (!c.pending.empty() && now - c.pending.front().since > staleOffer))
            c.flushLocked();
        const bool awaitingKey = c.needKey && !key;
        if (!awaitingKey) {
            if (data.size() > SecureRecords::maxPayload)
                return;
            c.needKey = false;
            c.pendingBytes += data.size();
            WireRecord frame{WireRecord::frame, WireRecord::frameFlags(key, clockwiseDegrees), pts,
                             std::move(data)};
            c.pending.push_back(
                Queued{std::move(frame), now, began ? std::optional(std::min(*began, now)) : began});
            c.condition.notify_all();
            return;
        }
    }
    core_->requestKeyFrame();
}

void StreamServer::offerAudio(Bytes packet, int64_t captureUs) {
    if (packet.empty() || packet.size() > AudioPayload::maxPacket)
        return;
    std::lock_guard guard(core_->lock);
    Core& c = *core_;
    if (!c.connected)
        return;
    // A computer that stopped reading must not make the phone hoard sound: the oldest goes first.
    if (c.audioPending.size() >= maxAudioPending)
        c.audioPending.pop_front();
    c.audioPending.push_back(
        WireRecord{WireRecord::audio, 0, 0, AudioPayload{captureUs, std::move(packet)}.encode()});
    c.condition.notify_all();
}

StreamSnapshot StreamServer::snapshot() {
    Core& c = *core_;
    std::lock_guard guard(c.lock);
    const ReceiptMeter& m = c.meter;
    const int64_t nowMs = wholeMs(c.clock());
    const int64_t ageMs = nowMs - wholeMs(m.lastReceipt());
    if (!c.connected) {
        c.stability.update(0, nowMs, true);
        return StreamSnapshot{false, false, 0, 0, 0, HealthAdvice::waiting, m.receipts()};
    }

    // The phone judges the delay that queues add, not the distance: a slow but steady link is healthy.
    int estimate = 0;
    if (m.receipts() > 0 && m.metered())
        estimate = StreamHealth::level(true, ageMs, c.rate.constrained(), m.deliveredFps(), c.targetFps,
                                       m.delayMs(), m.processingMs());
    int level;
    bool debounced = false;
    if (m.computerHealth() > 0) {
        // The computer judges what it decodes; its level wins, undebounced, unless receipts stopped.
        level = ageMs > silentReceiptsMs ? 3 : m.computerHealth();
    } else if (m.receipts() < maxLevelReceipts) {
        level = 0;
    } else {
        level = c.stability.update(estimate, nowMs, ageMs > silentReceiptsMs);
        debounced = true;
    }

    HealthAdvice advice;
    if (debounced && estimate != 0 && estimate < level)
        advice = HealthAdvice::recovering;
    else if (m.receipts() > 0 && !m.metered())
        advice = HealthAdvice::measuring;
    else if (level == 0)
        advice = HealthAdvice::waiting;
    else if (level == 1)
        advice = HealthAdvice::healthy;
    else
        advice = StreamHealth::advice(level, m.processingMs(), m.delayMs(),
                                      m.metered() ? m.deliveredFps() : -1, c.targetFps, c.captureWidth);
    return StreamSnapshot{true, m.metered(), m.sendingMbps(), m.deliveredFps(), level, advice, m.receipts()};
}

int StreamServer::bitrate() const {
    return core_->rate.bitrate();
}

uint16_t StreamServer::boundPort() const {
    std::lock_guard guard(core_->lock);
    return core_->boundPort;
}

void StreamServer::close() {
    std::unique_ptr<TimerSource> watchdog;
    {
        std::lock_guard guard(core_->lock);
        Core& c = *core_;
        c.running = false;
        c.connected = false;
        if (c.socket)
            c.socket->shutdown();
        if (c.listener)
            c.listener->close();
        for (Core::Proven& p : c.proven)
            p.connection->shutdown();
        c.pending.clear();
        c.pendingBytes = 0;
        c.condition.notify_all();
        watchdog = std::move(c.watchdog);
    }
    if (watchdog)
        watchdog->cancel();
    core_->gate.closeAll();
}

void StreamServer::join() {
    for (std::thread* thread : {&accept_, &transport_})
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id())
            thread->join();
    std::unique_lock guard(core_->lock);
    core_->condition.wait(guard, [this] { return core_->handshakes == 0; });
}

} // namespace tavlo
