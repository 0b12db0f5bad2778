#include "TavloCore/protocol/KeySchedule.h"

#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

template <size_t N>
Bytes bytesOf(const std::array<uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

// Golden vectors of the stream connection, computed outside this code with Python's hashlib, hmac and
// the cryptography package's AES-GCM by tests/vectors/golden_vectors.py (run it to check them). Both
// ends of the connection share the C++ code, so a wrong concatenation order, label or counter would
// pass every round trip; only these catch it.
//
// Inputs: token 00 01 .. 0f, salt 10 11 .. 1f, clientNonce 20 21 22 23.
const Bytes token = hex("000102030405060708090a0b0c0d0e0f");
const Bytes salt = hex("101112131415161718191a1b1c1d1e1f");
const Bytes clientNonce = hex("20212223");

TEST(KeySchedule, RecordKeyIsSha256OfTokenThenSalt) {
    // SHA-256(token || salt)[0..16); salt || token would give another key.
    EXPECT_EQ(bytesOf(KeySchedule::recordKey(token, salt)), hex("630dcd2966c4336691125448bbb25b4f"));
}

TEST(KeySchedule, NoncePrefixesHashTheirLabelThenSaltThenClientNonce) {
    // SHA-256("phone" || salt || clientNonce)[0..4) and SHA-256("pc" || salt || clientNonce)[0..4).
    EXPECT_EQ(bytesOf(KeySchedule::phonePrefix(salt, clientNonce)), hex("cce7eebc"));
    EXPECT_EQ(bytesOf(KeySchedule::computerPrefix(salt, clientNonce)), hex("76b908f0"));
}

TEST(Handshake, ProofsMatchTheGoldenVectors) {
    // HMAC-SHA-256(token, "client" || salt || clientNonce) and the same with "server".
    EXPECT_EQ(bytesOf(Handshake::clientProof(token, salt, clientNonce)),
              hex("1007e60154db2b68eb4024163a783f459b414733fda876e8093de09185a31c09"));
    EXPECT_EQ(bytesOf(Handshake::serverProof(token, salt, clientNonce)),
              hex("16ec099a1e810c140ee10dbe9b380ba1ce9db0e7526725533176ce342eb81c1a"));
}

// The phone seals a config (its record 0) and a frame (its record 1); the computer seals an ack (its
// record 0). Each frame: length L (also the associated data), ciphertext, 16-byte tag.
struct SealedCase {
    const char* name;
    bool byPhone;
    WireRecord record;
    const char* frame;
};

const SealedCase sealedCases[] = {
    {"config, phone record 0 (nonce cce7eebc 0000000000000000)",
     true,
     {WireRecord::config, 0x02, 0, hex("00000780 00000438 0000001e 00000001 6742c01e 00000001 68ce3c80")},
     "00000038"                                                                         // L = 40 + 16
     "749b16a7120ce5af75db78bebd66cbac046d80500f0273f484caad9737149fe5672c6d5baf8d814e" // ciphertext
     "ba21ca4f828c09c0d3ec55c257f2dd85"},                                               // tag
    {"frame, phone record 1 (nonce cce7eebc 0000000000000001)",
     true,
     {WireRecord::frame, 0x09, 1'500'000, hex("00000001 65888400")},
     "00000024"                                 // L = 20 + 16
     "16de5534f8cb23164cce62e984bf12d8fac459f8" // ciphertext
     "c19d31a5e8cef440795f2bff887b2512"},       // tag
    {"ack, computer record 0 (nonce 76b908f0 0000000000000000)", false,
     WireRecord::makeAck(1'500'000, true, 777, 1),
     "00000028"                                         // L = 24 + 16
     "f86c761b8d06cfc2e4968186b77c7501dd7f57e56aceeb67" // ciphertext
     "38a6771e3ad12a92e98c53c975f17e37"},               // tag
};

TEST(SecureRecords, SealsAndOpensTheGoldenRecords) {
    SecureRecords phone(token, salt, clientNonce, true);
    SecureRecords computer(token, salt, clientNonce, false);
    for (const SealedCase& c : sealedCases) {
        SCOPED_TRACE(c.name);
        SecureRecords& sealer = c.byPhone ? phone : computer;
        SecureRecords& opener = c.byPhone ? computer : phone;
        Bytes frame = hex(c.frame);
        EXPECT_EQ(sealer.seal(c.record), frame);
        EXPECT_EQ(opener.open(BigEndian::read32(frame.data()), ByteView(frame).subspan(4)), c.record);
    }
}

} // namespace
} // namespace tavlo
