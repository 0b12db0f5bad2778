#include "TavloCore/sender/StreamServer.h"

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/Thread.h"
#include "TavloCore/TimerSource.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/receiver/HealthStability.h"
#include "TavloCore/receiver/StreamHealth.h"
#include "TavloCore/sender/RateControl.h"
#include "TavloCore/sender/StreamServerHooks.h"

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
constexpr double acceptSlice = 0.25;
constexpr double writeTimeout = 5;
constexpr double startupNoVideo = 10;
constexpr double noVideo = 2;
constexpr double startupAllowance = 5;
constexpr double maxAllowance = 2;
constexpr double staleOffer = 0.1;
constexpr double keyFrameInterval = 0.3;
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

int64_t wholeMs(double seconds) {
    return int64_t(seconds * 1000);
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

struct StreamServer::Core {
    Core(Bytes token, Quality quality, std::weak_ptr<StreamServerHooks> hooks, uint16_t port, Clock clock)
        : token(std::move(token)), port(port), detailMode(quality.detailMode()),
          rate(quality.maxBitrate(), detailMode), hooks(std::move(hooks)), clock(std::move(clock)) {}

    const Bytes token;
    const uint16_t port;
    const bool detailMode;
    RateControl rate; // its own lock
    const std::weak_ptr<StreamServerHooks> hooks;
    const Clock clock;

    // Lock order: lock, then the locks inside stability, rate and the sockets; no other lock is taken
    // under it and no hook is called while it is held.
    mutable std::mutex lock;
    std::condition_variable condition; // a frame offered, a receipt read or failed, the server closed
    HealthStability stability;         // its own lock
    // Everything below is guarded by lock.
    bool running = true;
    bool connected = false;
    std::shared_ptr<TCPListener> listener;
    std::shared_ptr<TCPConnection> socket;        // the connection being served
    std::shared_ptr<TCPConnection> receiptSocket; // the connection whose receipts are awaited
    std::deque<double> deadlines;                 // one per frame sent and not acknowledged, oldest first
    bool startupDeadline = false;
    bool receiptExpired = false;
    std::deque<Receipt> receiptQueue;
    std::exception_ptr receiptFailure;
    std::deque<Queued> pending;
    size_t pendingBytes = 0;
    bool needKey = true;
    double lastSync = 0;
    std::optional<Bytes> config;
    int targetFps = 30;
    int captureWidth = 1920;
    int receipts = 0;
    int computerHealth = 0;
    double lastReceipt = 0;
    double meterAt = 0;
    size_t meterBytes = 0;
    int meterFrames = 0;
    double sendingMbps = 0;
    double deliveredFps = 0;
    double transferMs = 0;
    double processingMs = 0;
    bool metered = false;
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
    void serve(const std::shared_ptr<TCPConnection>& connection);
    void sendLoop(SecureRecords& records, const std::shared_ptr<TCPConnection>& connection);
    void readReceipts(SecureRecords& records, TCPConnection& connection);
};

void StreamServer::Core::watchdogTick() {
    bool wasStartup;
    {
        std::lock_guard guard(lock);
        if (deadlines.empty() || deadlines.front() > clock())
            return;
        wasStartup = startupDeadline;
        receiptExpired = true;
        deadlines.clear();
        // The receipt reader then fails at once, and with it the session.
        if (receiptSocket)
            receiptSocket->shutdown();
    }
    // A first frame that is never acknowledged says nothing about the link's capacity.
    if (!wasStartup)
        setBitrate(rate.congestion(wholeMs(clock())));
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
        if (accepted)
            serve(connection);
        connection->close();
    }
    listener.close();
}

void StreamServer::Core::serve(const std::shared_ptr<TCPConnection>& connection) {
    {
        std::lock_guard guard(lock);
        if (!running)
            return;
        receiptExpired = false;
        socket = connection;
    }
    connection->setSendBuffer(detailMode ? detailSendBuffer : sendBuffer);

    std::thread receiptThread;
    std::exception_ptr error;
    try {
        std::shared_ptr<SecureRecords> records = Handshake::phone(*connection, token, handshakeTimeout);
        bool closing;
        {
            std::lock_guard guard(lock);
            closing = !running;
            if (!closing) {
                pending.clear();
                pendingBytes = 0;
                needKey = true;
                connected = true;
                receiptExpired = false;
                receipts = 0;
                computerHealth = 0;
                receiptFailure = nullptr;
                receiptQueue.clear();
                deadlines.clear();
                meterAt = clock();
                meterBytes = 0;
                meterFrames = 0;
                sendingMbps = deliveredFps = transferMs = processingMs = 0;
                metered = false;
            }
        }
        if (!closing) {
            stability.reset();
            status("Computer paired — waiting for video");
            withHooks([](StreamServerHooks& h) { h.requestKeyFrame(); }); // not throttled
            receiptThread = std::thread([this, records, connection] {
                nameCurrentThread("webcam-receipts");
                readReceipts(*records, *connection);
            });
            sendLoop(*records, connection);
        }
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        bool expired, stillRunning, wasConnected;
        {
            std::lock_guard guard(lock);
            expired = receiptExpired;
            stillRunning = running;
            wasConnected = connected;
        }
        if (stillRunning) {
            withHooks(
                [&](StreamServerHooks& h) { h.failed(expired ? "receipt deadline" : describeError(error)); });
            if (errorValue<StreamFailure>(error) == StreamFailure::noVideo)
                status("No camera video. Stop and start the webcam.");
            else if (expired || errorValue<SocketError>(error) == SocketError::timedOut())
                status("Computer response timed out — reconnecting");
            else if (wasConnected)
                status("Connection interrupted — waiting for computer");
            else
                status("Pairing failed. Copy the current connection link.");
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
    deadlines.clear();
    receiptQueue.clear();
    flushLocked();
}

void StreamServer::Core::sendLoop(SecureRecords& records, const std::shared_ptr<TCPConnection>& connection) {
    double lastProgress = clock();
    bool startup = true;
    std::deque<Sent> inFlight;
    std::optional<Bytes> lastConfig;
    // How many frames may await their receipts.
    auto window = [&] { return startup ? size_t(1) : size_t(2); };

    for (;;) {
        // Progress is a receipt, so this fires when nothing has been acknowledged for that long: in
        // practice the camera stopped producing frames.
        if (clock() - lastProgress > (startup ? startupNoVideo : noVideo))
            fail(StreamFailure::noVideo);

        if (inFlight.size() < window()) {
            std::optional<Queued> taken;
            std::optional<Bytes> current;
            {
                std::lock_guard guard(lock);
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
                const double allowance =
                    startup ? startupAllowance
                            : std::min(double(taken->frame.payload.size()) / 1e6 + 0.25, maxAllowance);
                {
                    std::lock_guard guard(lock);
                    startupDeadline = startup;
                    receiptSocket = connection;
                    deadlines.push_back(started + allowance);
                }
                if (!lastConfig || *lastConfig != *current) {
                    WireRecord record{WireRecord::config, WireRecord::timingFlag, 0, *current};
                    connection->writeAll(records.seal(record), writeTimeout);
                    lastConfig = std::move(current);
                }
                connection->writeAll(records.seal(taken->frame), writeTimeout);
                inFlight.push_back(Sent{std::move(taken->frame), std::min(started, taken->began), clock()});
                continue;
            }
        }

        Receipt receipt;
        bool expired;
        {
            std::unique_lock guard(lock);
            if (receiptFailure)
                std::rethrow_exception(receiptFailure);
            if (inFlight.empty() || receiptQueue.empty()) {
                condition.wait_for(guard, std::chrono::milliseconds(inFlight.empty() ? 5 : 2));
                if (!running)
                    return;
                continue;
            }
            receipt = std::move(receiptQueue.front());
            receiptQueue.pop_front();
            expired = receiptExpired;
        }
        Sent sent = std::move(inFlight.front());
        inFlight.pop_front();
        lastProgress = receipt.at;

        // Receipts match the frames strictly in order.
        const Bytes& payload = receipt.record.payload;
        const size_t length = payload.size();
        if (receipt.record.type != WireRecord::ack || receipt.record.pts != sent.frame.pts ||
            !(length == 0 || length == 4 || length >= WireRecord::ackPayloadSize))
            fail(ProtocolError::receiptMismatch);
        if (expired)
            fail(SocketError::timedOut());

        const int32_t ceiling = length >= 4 ? int32_t(BigEndian::read32(payload.data())) : 0;
        const uint32_t processingUs = length >= 12 ? BigEndian::read32(payload.data() + 4) : 0;
        const bool timingValid = length >= 12 && BigEndian::read32(payload.data() + 8) == 1;

        double rt = 0;
        {
            std::lock_guard guard(lock);
            computerHealth = receipt.record.flags & 3;
            receipts += 1;
            lastReceipt = receipt.at;
            meterBytes += sent.frame.payload.size();
            meterFrames += 1;
            const double dt = receipt.at - meterAt;
            if (dt >= 1.0) {
                sendingMbps = double(meterBytes) * 8 / dt / 1e6;
                deliveredFps = meterFrames / dt;
                meterAt = receipt.at;
                meterBytes = 0;
                meterFrames = 0;
                metered = true;
            }
            if (startup) {
                // Metering starts over at the first receipt, so start-up delay does not depress the
                // first figures; nor does this receipt give a timing sample.
                meterAt = receipt.at;
                metered = false;
                meterBytes = 0;
                meterFrames = 0;
                sendingMbps = deliveredFps = 0;
            } else {
                rt = (receipt.at - sent.started) * 1000;
                double p = timingValid ? processingUs / 1000.0 : 0;
                if (p > rt)
                    p = 0;
                transferMs = 0.8 * transferMs + 0.2 * (rt - p);
                processingMs = 0.8 * processingMs + 0.2 * p;
            }
        }
        if (startup) {
            status("Sending video to computer");
            startup = false;
        } else {
            const int bitrate = rate.receipt(rt, processingUs, timingValid, wholeMs(receipt.at));
            setBitrate(ceiling <= 0 ? bitrate : std::min(std::max(int(ceiling), minimumCeiling), bitrate));
        }
        withHooks([&](StreamServerHooks& h) { h.acknowledged(sent.frame.pts, int(window())); });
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
            if (!deadlines.empty())
                deadlines.pop_front();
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
    if (transport_.joinable())
        transport_.detach(); // the thread holds the core and ends on its own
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

    transport_ = std::thread([core = core_, listener] {
        nameCurrentThread("webcam-transport");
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
            c.pending.push_back(Queued{std::move(frame), now, std::min(began.value_or(now), now)});
            c.condition.notify_all();
            return;
        }
    }
    core_->requestKeyFrame();
}

StreamSnapshot StreamServer::snapshot() {
    Core& c = *core_;
    std::lock_guard guard(c.lock);
    const int64_t nowMs = wholeMs(c.clock());
    const int64_t ageMs = nowMs - wholeMs(c.lastReceipt);
    if (!c.connected) {
        c.stability.update(0, nowMs, true);
        return StreamSnapshot{false, false, 0, 0, 0, "Waiting for your computer", c.receipts};
    }

    int estimate = 0;
    if (c.receipts > 0 && c.metered)
        estimate = StreamHealth::level(true, ageMs, c.rate.constrained(), c.deliveredFps, c.targetFps,
                                       c.transferMs, c.processingMs);
    int level;
    bool debounced = false;
    if (c.computerHealth > 0) {
        // The computer judges what it decodes; its level wins, undebounced, unless receipts stopped.
        level = ageMs > 700 ? 3 : c.computerHealth;
    } else if (c.receipts < maxLevelReceipts) {
        level = 0;
    } else {
        level = c.stability.update(estimate, nowMs, ageMs > 700);
        debounced = true;
    }

    std::string advice;
    if (debounced && estimate != 0 && estimate < level)
        advice = "Stream is recovering. Checking stability...";
    else if (c.receipts > 0 && !c.metered)
        advice = "Measuring stream…";
    else if (level == 0)
        advice = "Waiting for your computer";
    else if (level == 1)
        advice = "Connection is healthy";
    else
        advice = StreamHealth::advice(level, c.processingMs, c.transferMs, c.metered ? c.deliveredFps : -1,
                                      c.targetFps, c.captureWidth);
    return StreamSnapshot{true, c.metered, c.sendingMbps, c.deliveredFps, level, advice, c.receipts};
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
        c.pending.clear();
        c.pendingBytes = 0;
        c.condition.notify_all();
        watchdog = std::move(c.watchdog);
    }
    if (watchdog)
        watchdog->cancel();
}

void StreamServer::join() {
    if (transport_.joinable() && transport_.get_id() != std::this_thread::get_id())
        transport_.join();
}

} // namespace tavlo
