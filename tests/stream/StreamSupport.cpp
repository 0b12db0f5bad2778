/*
 * Gives the stream tests both ends of a connection and a record of what happened on it. The
 * recording delegate and hooks append each call to lists under one lock and then wake the waiters,
 * so a test thread can block until, say, the second event of a kind arrives while other threads
 * keep reporting. ScriptedPhone and connectComputer run one side of the handshake by hand and hand
 * back a SecureEnd, through which a test exchanges single records. The rest builds payloads,
 * counts process resources from /proc and prints values for failed assertions.
 */
#include "StreamSupport.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/protocol/Handshake.h"
#include "support/Loopback.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tavlo::test {

// Starts with the four-byte start code and 0x65, the H.264 NAL header of a key frame. The buffer
// has at least 5 bytes while these are written, then is cut to the size asked for: size 3 gives
// three zeros, size 0 an empty frame.
Bytes framePayload(size_t size, uint8_t fill) {
    Bytes out(std::max<size_t>(size, 5), fill);
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    out[4] = 0x65;
    out.resize(size);
    return out;
}

// --- RecordingDelegate

void RecordingDelegate::clientConfigure(int width, int height, int fps, ByteView sets) {
    {
        std::lock_guard guard(lock_);
        configures_.push_back({width, height, fps, Bytes(sets.begin(), sets.end())});
        calls_.push_back("configure");
    }
    // Notified after the inner scope has released the lock, so a woken waiter can take it at once.
    changed_.notify_all();
    if (onConfigure)
        onConfigure();
}

DecodeResult RecordingDelegate::clientDecode(ByteView frame, int64_t pts, bool key, int rotation) {
    {
        std::lock_guard guard(lock_);
        decodeCalls_.push_back({frame.size(), pts, key, rotation});
        calls_.push_back("decode");
    }
    // The call is on record before onDecode runs, so a decode whose callback throws still counts.
    // The callback runs without the lock: it may sleep, or call this object's getters, without
    // blocking the test thread or deadlocking.
    changed_.notify_all();
    if (onDecode)
        onDecode(pts);
    // Read after the callback, so onDecode can still change the answer for this very frame.
    return decodeAnswer.load();
}

void RecordingDelegate::clientEvent(const Event& event) {
    {
        std::lock_guard guard(lock_);
        events_.push_back(event);
        // events_ and times_ grow together under the lock, so the same index means the same event
        // in both. timeOf relies on that.
        times_.push_back(clock_());
        calls_.push_back("event");
    }
    changed_.notify_all();
    if (onEvent)
        onEvent(event);
}

// Returns a copy, as the other getters do, so the caller can walk it while more events are
// appended.
std::vector<RecordingDelegate::Event> RecordingDelegate::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

std::vector<double> RecordingDelegate::eventTimes() const {
    std::lock_guard guard(lock_);
    return times_;
}

std::vector<RecordingDelegate::Configure> RecordingDelegate::configures() const {
    std::lock_guard guard(lock_);
    return configures_;
}

std::vector<RecordingDelegate::Decode> RecordingDelegate::decodeCalls() const {
    std::lock_guard guard(lock_);
    return decodeCalls_;
}

std::vector<std::string> RecordingDelegate::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

size_t RecordingDelegate::count(Event::Kind kind) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const Event& event : events_)
        n += event.kind == kind;
    return n;
}

// nth counts from 1 over everything recorded so far, not from the moment of the call: after
// health, streaming, health, asking for the second health returns at once with the third event. A
// timeout gives nullopt.
std::optional<RecordingDelegate::Event> RecordingDelegate::waitFor(Event::Kind kind, double timeout,
                                                                   size_t nth) const {
    std::unique_lock guard(lock_);
    std::optional<Event> found;
    changed_.wait_for(guard, std::chrono::duration<double>(timeout), [&] {
        size_t seen = 0;
        for (const Event& event : events_)
            if (event.kind == kind && ++seen == nth) {
                found = event;
                return true;
            }
        return false;
    });
    return found;
}

// Takes nth before timeout, the reverse of waitFor. Both are numbers, so swapped arguments still
// compile. The result is a clock_ reading, while the timeout runs in real time.
std::optional<double> RecordingDelegate::timeOf(Event::Kind kind, size_t nth, double timeout) const {
    std::unique_lock guard(lock_);
    std::optional<double> found;
    changed_.wait_for(guard, std::chrono::duration<double>(timeout), [&] {
        size_t seen = 0;
        for (size_t i = 0; i < events_.size(); ++i)
            if (events_[i].kind == kind && ++seen == nth) {
                found = times_[i];
                return true;
            }
        return false;
    });
    return found;
}

// --- RecordingHooks

void PrintTo(StreamStatus status, std::ostream* out) {
    *out << describe(status);
}

void PrintTo(const SessionFailure& failure, std::ostream* out) {
    *out << describe(failure);
}

void RecordingHooks::requestKeyFrame() {
    {
        std::lock_guard guard(lock_);
        ++keyRequests_;
    }
    changed_.notify_all();
}

void RecordingHooks::setBitrate(int bitrate) {
    {
        std::lock_guard guard(lock_);
        bitrates_.push_back(bitrate);
    }
    changed_.notify_all();
}

void RecordingHooks::status(StreamStatus value) {
    {
        std::lock_guard guard(lock_);
        statuses_.push_back(value);
        // Stamped under the same lock as the status, so the two lists stay in step for
        // waitForStatus.
        statusTimes_.push_back(clock_());
    }
    changed_.notify_all();
}

void RecordingHooks::failed(const SessionFailure& failure) {
    {
        std::lock_guard guard(lock_);
        failures_.push_back(failure);
    }
    changed_.notify_all();
}

bool RecordingHooks::accepts(uint32_t address) {
    {
        // Recorded before the answer is given, so peers() also lists the addresses that were
        // turned away.
        std::lock_guard guard(lock_);
        peers_.push_back(address);
    }
    changed_.notify_all();
    return acceptAll.load();
}

int RecordingHooks::keyRequests() const {
    std::lock_guard guard(lock_);
    return keyRequests_;
}

std::vector<int> RecordingHooks::bitrates() const {
    std::lock_guard guard(lock_);
    return bitrates_;
}

std::vector<StreamStatus> RecordingHooks::statuses() const {
    std::lock_guard guard(lock_);
    return statuses_;
}

std::vector<SessionFailure> RecordingHooks::failures() const {
    std::lock_guard guard(lock_);
    return failures_;
}

std::vector<uint32_t> RecordingHooks::peers() const {
    std::lock_guard guard(lock_);
    return peers_;
}

size_t RecordingHooks::count(StreamStatus status) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (StreamStatus value : statuses_)
        n += value == status;
    return n;
}

// Gives the clock_ time of the given occurrence, counted from 1 since the start. The timeout is
// real time even when clock_ is a test clock, so a test can poll with a short timeout and advance
// its clock between tries.
std::optional<double> RecordingHooks::waitForStatus(StreamStatus status, size_t times, double timeout) const {
    std::unique_lock guard(lock_);
    std::optional<double> at;
    changed_.wait_for(guard, std::chrono::duration<double>(timeout), [&] {
        size_t seen = 0;
        for (size_t i = 0; i < statuses_.size(); ++i)
            if (statuses_[i] == status && ++seen == times) {
                at = statusTimes_[i];
                return true;
            }
        return false;
    });
    return at;
}

bool RecordingHooks::waitForFailure(size_t times, double timeout) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(timeout),
                             [&] { return failures_.size() >= times; });
}

// --- SecureEnd

void SecureEnd::send(const WireRecord& record, double timeout) {
    connection->writeAll(records->seal(record), timeout);
}

// Skips records->seal, so the other end receives exactly these bytes.
void SecureEnd::sendRaw(ByteView bytes, double timeout) {
    connection->writeAll(bytes, timeout);
}

std::optional<WireRecord> SecureEnd::read(double firstByte, int64_t maxPlaintext) {
    try {
        return records->read(*connection, maxPlaintext, firstByte, 5);
    } catch (const Error<SocketError>& error) {
        // Nothing began in time: the stream is still in step, so the caller may read again.
        if (error.value == SocketError::timedOut())
            return std::nullopt;
        // Only a timeout becomes nullopt; a closed connection or any other socket error reaches
        // the caller.
        throw;
    }
}

// --- ScriptedPhone

std::unique_ptr<TCPConnection> ScriptedPhone::acceptRaw(double timeout) {
    // Waits in slices of 0.05 s until the deadline, so it can overrun by about one slice. A
    // timeout of 0 returns nullptr without trying to accept.
    const double until = monotonicNow() + timeout;
    while (monotonicNow() < until)
        if (auto connection = listener_.accept(0.05))
            return connection;
    return nullptr;
}

std::optional<SecureEnd> ScriptedPhone::accept(double timeout) {
    auto connection = acceptRaw(timeout);
    if (!connection)
        return std::nullopt;
    // A nullopt from this method means only that nobody connected; whatever the handshake throws
    // goes on to the caller.
    auto records = Handshake::phone(*connection, token_, 5);
    return SecureEnd{std::move(connection), std::move(records)};
}

// Runs a fixed exchange in place of Handshake::phone: take 8 bytes, send 16 random ones, take 32,
// send 32 random ones. What it reads is dropped and token_ plays no part. The connection is
// returned still open, so the caller can watch how the computer reacts.
std::unique_ptr<TCPConnection> ScriptedPhone::acceptAsImpostor(double timeout) {
    auto connection = acceptRaw(timeout);
    if (!connection)
        return nullptr;
    connection->readExact(8, 5, 5);
    connection->writeAll(randomBytes(16), 5);
    connection->readExact(32, 5, 5);
    connection->writeAll(randomBytes(32), 5);
    return connection;
}

// The handshake needs the phone's end to answer meanwhile, so a ScriptedPhone has to accept on
// another thread.
SecureEnd connectComputer(uint16_t port, ByteView token) {
    auto connection = TCPConnection::connect(loopback, port, 5);
    auto records = Handshake::computer(*connection, token, 5);
    return SecureEnd{std::move(connection), std::move(records)};
}

WireRecord ackRecord(int64_t pts, uint8_t flags, Bytes payload) {
    return WireRecord{WireRecord::ack, flags, pts, std::move(payload)};
}

Bytes ceilingPayload(int32_t ceiling) {
    Bytes out;
    // Big-endian: 8,000,000 becomes 00 7A 12 00. The cast keeps the bits of a negative ceiling, so
    // -1 becomes FF FF FF FF.
    BigEndian::append32(out, uint32_t(ceiling));
    return out;
}

// Twelve bytes: the ceiling at 0, as in ceilingPayload, then processingUs at 4 and timingValid at
// 8.
Bytes timingPayload(int32_t ceiling, uint32_t processingUs, uint32_t timingValid) {
    Bytes out = ceilingPayload(ceiling);
    BigEndian::append32(out, processingUs);
    BigEndian::append32(out, timingValid);
    return out;
}

// --- process resources

namespace {
size_t entries(const char* directory) {
    size_t n = 0;
    if (DIR* dir = opendir(directory)) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}
} // namespace

size_t openDescriptors() {
    return entries("/proc/self/fd") - 1;
} // less the directory being read

size_t threadCount() {
    // Linux lists one entry here for each live thread of the process.
    return entries("/proc/self/task");
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    // The first two fields are total and resident size in pages; the first is read only to get
    // past it. With 4,096-byte pages, 5,000 resident pages give 20,480,000 bytes.
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

} // namespace tavlo::test

namespace tavlo {

// GoogleTest finds PrintTo through the argument's namespace, so this one sits in tavlo beside its
// type, not in tavlo::test.
void PrintTo(const StreamSnapshot& s, std::ostream* out) {
    *out << "{connected " << s.connected << ", measured " << s.measured << ", " << s.sendingMbps
         << " Mbit/s, " << s.deliveredFps << " fps, health " << s.health << ", \"" << adviceText(s.advice)
         << "\", receipts " << s.receipts << "}";
}

void PrintTo(const StreamClient::Event& e, std::ostream* out) {
    // Indexed by the numeric value of the kind, so the names must keep the order of the Kind
    // enumerators, and a new kind needs its name here too.
    static const char* const names[] = {"streaming",     "health",          "disconnected", "connecting",
                                        "authenticated", "waitingForVideo", "timing"};
    *out << names[int(e.kind)] << "{" << e.width << "x" << e.height << "@" << e.fps << " " << e.rotation
         << "°, level " << e.level << " " << describe(e.reason) << " " << e.receivingMbps << " Mbit/s "
         << e.decodedFps << " fps, delay " << e.captureToSendMs << "+" << e.transferMs << "+" << e.computerMs
         << "=" << e.delayMs << " ms, \"" << e.message << "\"}";
}

} // namespace tavlo
