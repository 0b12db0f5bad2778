#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>

namespace tavlo {

// One plaintext record of the stream protocol.
//
// Plaintext layout: type (1), flags (1), reserved (2, written 0, ignored), pts (8, big-endian two's
// complement), payload. On the wire each record is sealed and framed by SecureRecords.
struct WireRecord {
    static constexpr uint8_t config = 1; // phone to computer: stream configuration
    static constexpr uint8_t frame = 2;  // phone to computer: one access unit
    static constexpr uint8_t ack = 3;    // computer to phone: receipt for one frame
    // Phone to computer: the phone's share of the delay (TimingPayload). Not a frame: no receipt.
    static constexpr uint8_t timing = 4;
    // Phone to computer: 20 ms of the phone's microphone (AudioPayload). Not a frame: no receipt.
    static constexpr uint8_t audio = 5;
    static constexpr size_t headerSize = 12;
    static constexpr size_t maxRecord = 0x400000; // largest plaintext, header included

    // Config flag: the computer puts timing in its acks. The phone always sets it.
    static constexpr uint8_t timingFlag = 0x02;
    // Config flag: the phone reads keyFrameWanted in acks. Computers that predate it look only at
    // timingFlag, so setting it is safe toward them.
    static constexpr uint8_t keyRequestsFlag = 0x04;
    static constexpr size_t configHeaderSize = 12;
    static constexpr size_t ackPayloadSize = 12;
    // Ack flag: the computer's decoder needs a key frame. Sent only to a phone whose config carried
    // keyRequestsFlag: phones without it take acks with bits 2-7 set as broken.
    static constexpr uint8_t keyFrameWanted = 0x04;

    uint8_t type = 0;
    uint8_t flags = 0;
    int64_t pts = 0;
    Bytes payload;

    bool operator==(const WireRecord&) const = default;

    Bytes encoded() const;
    void encodeHeader(uint8_t* out) const; // the first headerSize bytes of encoded()

    // Throws ProtocolError invalidRecord for fewer than headerSize or more than maxRecord bytes.
    static WireRecord decode(ByteView plaintext);

    // width, height, fps, then every parameter set with a 4-byte start code, in index order
    // (ConfigPayload encodes and decodes it).
    static Bytes configPayload(uint32_t width, uint32_t height, uint32_t fps, ByteView parameterSets);

    static uint8_t frameFlags(bool key, int clockwiseDegrees);
    static int rotation(uint8_t flags);

    // An ack for the frame `pts` (named apart from the type constant `ack`): flags = health & 3; with
    // `timing` the 12-byte payload (ceiling 0, processingUs, timingValid 1), else empty.
    static WireRecord makeAck(int64_t pts, bool timing, uint32_t processingUs, uint8_t health);
};

} // namespace tavlo
