#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/protocol/WireRecord.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tavlo {

class TCPConnection;

// The encryption state of one stream connection; made only by the handshake.
//
// Framed record: length L (4 bytes, big-endian, also the associated data), ciphertext, 16-byte tag;
// L = plaintext + 16. Nonce: the direction's 4-byte prefix, then its record counter (8 bytes,
// big-endian). A lost, repeated, reordered or altered record fails to open, and the counter moves only
// on success, so every later record fails too.
//
// Not internally locked: one thread may seal while another opens (they touch disjoint state), but two
// seals or two opens must never overlap.
class SecureRecords {
public:
    static constexpr size_t tagSize = AesGcm::tagSize;
    static constexpr size_t minLength = WireRecord::headerSize + tagSize;
    static constexpr size_t maxPayload = WireRecord::maxRecord - WireRecord::headerSize;

    SecureRecords(ByteView token, ByteView salt, ByteView clientNonce, bool isPhone);

    // The complete frame (length, ciphertext, tag), ready for one writeAll.
    // Throws ProtocolError sessionExhausted or recordTooLarge; a failed seal changes nothing.
    Bytes seal(const WireRecord& record);
    // The same into `frame`, whose memory is reused: a sender that keeps one buffer for its records
    // never pays for filling it first. On failure `frame` is left as it was.
    void seal(const WireRecord& record, Bytes& frame);

    // Seals `record` into a frame buffer this object keeps for its sealing thread and hands it to the
    // connection whole, within `timeout`. Throws what seal throws, or SocketError.
    void write(TCPConnection& connection, const WireRecord& record, double timeout);

    // Opens the bytes that followed the length `length` on the wire.
    // Throws ProtocolError sessionExhausted, invalidRecord or authenticationFailed.
    WireRecord open(uint32_t length, ByteView cipher);
    // The same into `record`, whose payload's memory is reused; after a failure its contents are
    // meaningless.
    void open(uint32_t length, ByteView cipher, WireRecord& record);

    // Reads and opens exactly one framed record. maxPlaintext bounds what the caller accepts (at
    // least -16); the first byte must come within firstByteTimeout, the rest within recordTimeout.
    // Throws what open throws, ProtocolError invalidRecord for a length out of bounds, or SocketError.
    // The body is read into a buffer this object keeps for its reading thread, and so are the first
    // bytes of the next record when they have come with it: once records are read here, nothing else
    // may read from `connection`.
    WireRecord read(TCPConnection& connection, int64_t maxPlaintext, double firstByteTimeout,
                    double recordTimeout);
    void read(TCPConnection& connection, int64_t maxPlaintext, double firstByteTimeout, double recordTimeout,
              WireRecord& record);

    // Seconds the last record body took to arrive.
    double lastTransfer() const { return lastTransfer_.load(std::memory_order_relaxed); }

    // Starts both counters elsewhere than 0, so that their exhaustion can be exercised.
    void startCountersAtForTesting(uint64_t send, uint64_t receive);

private:
    using Prefix = std::array<uint8_t, 4>;
    static std::array<uint8_t, AesGcm::nonceSize> nonce(const Prefix& prefix, uint64_t sequence);

    AesGcm cipher_;
    Prefix sendPrefix_;
    Prefix receivePrefix_;
    uint64_t sendSequence_ = 0;      // sealing thread only
    uint64_t receiveSequence_ = 0;   // opening thread only
    Bytes frame_;                    // sealing thread only: the last frame written, its memory kept
    Bytes body_;                     // opening thread only: the last record body read, kept for the next
    std::array<uint8_t, 4> ahead_{}; // opening thread only: the next record's first bytes, read with
    size_t aheadSize_ = 0;           // the last body (at most its length's four)
    std::atomic<double> lastTransfer_{0};
};

} // namespace tavlo
