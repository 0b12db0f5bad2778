#include "TavloCore/protocol/SecureRecords.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/StageTrace.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/protocol/KeySchedule.h"
#include "TavloCore/protocol/ProtocolError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tavlo {

namespace {
constexpr uint64_t exhausted = std::numeric_limits<uint64_t>::max();
} // namespace

SecureRecords::SecureRecords(ByteView token, ByteView salt, ByteView clientNonce, bool isPhone)
    : cipher_(KeySchedule::recordKey(token, salt)) {
    auto phonePrefix = KeySchedule::phonePrefix(salt, clientNonce);
    auto computerPrefix = KeySchedule::computerPrefix(salt, clientNonce);
    sendPrefix_ = isPhone ? phonePrefix : computerPrefix;
    receivePrefix_ = isPhone ? computerPrefix : phonePrefix;
}

std::array<uint8_t, AesGcm::nonceSize> SecureRecords::nonce(const Prefix& prefix, uint64_t sequence) {
    std::array<uint8_t, AesGcm::nonceSize> out;
    std::copy(prefix.begin(), prefix.end(), out.begin());
    BigEndian::write64(out.data() + prefix.size(), sequence);
    return out;
}

Bytes SecureRecords::seal(const WireRecord& record) {
    Bytes frame;
    seal(record, frame);
    return frame;
}

void SecureRecords::seal(const WireRecord& record, Bytes& frame) {
    if (sendSequence_ == exhausted)
        fail(ProtocolError::sessionExhausted);
    if (record.payload.size() > maxPayload)
        fail(ProtocolError::recordTooLarge);

    const size_t plaintext = WireRecord::headerSize + record.payload.size();
    const uint32_t length = uint32_t(plaintext + tagSize);
    frame.resize(4 + plaintext + tagSize); // fills only what this buffer never held before
    BigEndian::write32(frame.data(), length);
    uint8_t header[WireRecord::headerSize];
    record.encodeHeader(header);

    // Header and payload are encrypted straight into the frame: the payload is never copied first.
    uint8_t* body = frame.data() + 4;
    auto iv = nonce(sendPrefix_, sendSequence_);
    cipher_.seal(iv, ByteView(frame.data(), 4),
                 {{header, body, WireRecord::headerSize},
                  {record.payload.data(), body + WireRecord::headerSize, record.payload.size()}},
                 body + plaintext);
    ++sendSequence_;
}

void SecureRecords::write(TCPConnection& connection, const WireRecord& record, double timeout) {
    // A fresh frame per record would be zero-filled before the cipher overwrites it: a second pass
    // over every frame's bytes.
    seal(record, frame_);
    const bool traced = record.type == WireRecord::frame && StageTrace::enabled();
    if (traced)
        StageTrace::mark("sealed", record.pts);
    connection.writeAll(frame_, timeout);
    if (traced)
        StageTrace::mark("sent", record.pts);
}

WireRecord SecureRecords::open(uint32_t length, ByteView cipher) {
    WireRecord record;
    open(length, cipher, record);
    return record;
}

void SecureRecords::open(uint32_t length, ByteView cipher, WireRecord& record) {
    if (receiveSequence_ == exhausted)
        fail(ProtocolError::sessionExhausted);
    if (cipher.size() < tagSize)
        fail(ProtocolError::invalidRecord);

    uint8_t aad[4];
    BigEndian::write32(aad, length);
    auto iv = nonce(receivePrefix_, receiveSequence_);
    const size_t plaintext = cipher.size() - tagSize;
    const uint8_t* tag = cipher.data() + plaintext;

    if (plaintext < WireRecord::headerSize || plaintext > WireRecord::maxRecord) {
        // Authentication is judged before size, so such a body is opened whole and then refused.
        Bytes whole(plaintext);
        if (!cipher_.open(iv, ByteView(aad, 4), {{cipher.data(), whole.data(), plaintext}}, tag))
            fail(ProtocolError::authenticationFailed);
        record = WireRecord::decode(whole); // throws invalidRecord
    } else {
        // Decrypt the header aside and the payload straight into the record's own buffer.
        uint8_t header[WireRecord::headerSize];
        record.payload.resize(plaintext - WireRecord::headerSize);
        if (!cipher_.open(
                iv, ByteView(aad, 4),
                {{cipher.data(), header, WireRecord::headerSize},
                 {cipher.data() + WireRecord::headerSize, record.payload.data(), record.payload.size()}},
                tag))
            fail(ProtocolError::authenticationFailed);
        record.type = header[0];
        record.flags = header[1];
        record.pts = int64_t(BigEndian::read64(header + 4));
    }
    ++receiveSequence_;
}

WireRecord SecureRecords::read(TCPConnection& connection, int64_t maxPlaintext, double firstByteTimeout,
                               double recordTimeout) {
    WireRecord record;
    read(connection, maxPlaintext, firstByteTimeout, recordTimeout, record);
    return record;
}

void SecureRecords::read(TCPConnection& connection, int64_t maxPlaintext, double firstByteTimeout,
                         double recordTimeout, WireRecord& record) {
    // The length's bytes the last body's read brought along; once one of them is here, the record has
    // begun and the rest of it is due within recordTimeout.
    uint8_t lengthBytes[4];
    std::memcpy(lengthBytes, ahead_.data(), aheadSize_);
    const size_t alreadyHere = std::exchange(aheadSize_, 0);
    if (alreadyHere < sizeof lengthBytes)
        connection.readExact(std::span(lengthBytes).subspan(alreadyHere),
                             alreadyHere == 0 ? firstByteTimeout : recordTimeout, recordTimeout);
    const uint32_t length = BigEndian::read32(lengthBytes);
    if (length < minLength)
        fail(ProtocolError::invalidRecord);
    const int64_t limit = std::min<int64_t>(maxPlaintext, int64_t(WireRecord::maxRecord)) + int64_t(tagSize);
    if (int64_t(length) > limit)
        fail(ProtocolError::invalidRecord);

    // The body and, when it has come already, the next record's length, in one call: a stream of
    // records then costs one read each instead of two.
    if (body_.size() < length + ahead_.size())
        body_.resize(length + ahead_.size());
    const double started = monotonicNow();
    const size_t got = connection.readAtLeast(std::span(body_.data(), length + ahead_.size()), length,
                                              recordTimeout, recordTimeout);
    lastTransfer_.store(monotonicNow() - started, std::memory_order_relaxed);
    aheadSize_ = got - length;
    std::memcpy(ahead_.data(), body_.data() + length, aheadSize_);
    const double received = monotonicNow();
    open(length, std::span(body_.data(), length), record);
    if (record.type == WireRecord::frame && StageTrace::enabled()) {
        StageTrace::mark("received", record.pts, std::llround(received * 1e9));
        StageTrace::mark("opened", record.pts);
    }
}

void SecureRecords::startCountersAtForTesting(uint64_t send, uint64_t receive) {
    sendSequence_ = send;
    receiveSequence_ = receive;
}

} // namespace tavlo
