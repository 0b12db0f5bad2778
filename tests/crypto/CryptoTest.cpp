/*
 * Checks the byte-level crypto helpers against fixed expected results: AES-GCM sealing and
 * opening, HMAC-SHA-256, SHA-256, hex coding, constant-time comparison, random bytes and
 * text-to-bytes conversion. Expected digests and ciphertexts are hex strings, so results go
 * through Hex::encode before they are compared, while test::hex turns the table's strings into
 * bytes. The GCM tests share one constant table: one test seals and opens each row, and two reuse
 * the last row, first cut into pieces, then with parts altered. No test changes shared state, so
 * they can run in any order.
 */
#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Crypto/Sha256.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;

// AES-128-GCM test cases 1-4 of the original GCM submission, as republished in NIST SP 800-38D's
// validation material: with and without plaintext, with and without associated data.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    // Authenticated but not encrypted: it changes the tag and never shows up in the ciphertext.
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

// Two tests pick the row at index 3, so new rows belong at the end. That row has associated data
// and 60 bytes of plaintext, three whole 16-byte blocks and one of 12.
const GcmVector gcmVectors[] = {
    {"empty", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"oneBlock", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"fourBlocksNoAad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"partialBlockWithAad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
};

TEST(AesGcm, PublishedVectorsSealAndOpen) {
    for (const GcmVector& v : gcmVectors) {
        // Names the row in any failure inside the loop.
        SCOPED_TRACE(v.name);
        AesGcm gcm(hex(v.key));
        Bytes data = hex(v.plaintext);
        // seal receives only a raw pointer for the tag, so the buffer must have its full size
        // beforehand.
        Bytes tag(AesGcm::tagSize);
        // Source and destination are the same pointer, so data holds the ciphertext after this
        // call and the plaintext again after open.
        gcm.seal(hex(v.nonce), hex(v.aad), {{data.data(), data.data(), data.size()}}, tag.data());
        EXPECT_EQ(Hex::encode(data), v.ciphertext);
        EXPECT_EQ(Hex::encode(tag), v.tag);

        ASSERT_TRUE(
            gcm.open(hex(v.nonce), hex(v.aad), {{data.data(), data.data(), data.size()}}, tag.data()));
        EXPECT_EQ(Hex::encode(data), v.plaintext);
    }
}

TEST(AesGcm, PiecesGiveTheSameBytesAsOneBuffer) {
    // Records are sealed as header + payload pieces written to another buffer; that must be the very
    // same message as sealing the whole plaintext in place.
    const GcmVector& v = gcmVectors[3];
    AesGcm gcm(hex(v.key));
    Bytes plaintext = hex(v.plaintext);
    Bytes out(plaintext.size());
    Bytes tag(AesGcm::tagSize);
    // The cut at 12 falls inside a 16-byte block: the first block takes 12 bytes from one piece
    // and 4 from the next. A cipher that began a new block at each piece would give other bytes
    // and another tag.
    gcm.seal(
        hex(v.nonce), hex(v.aad),
        {{plaintext.data(), out.data(), 12}, {plaintext.data() + 12, out.data() + 12, plaintext.size() - 12}},
        tag.data());
    EXPECT_EQ(Hex::encode(out), v.ciphertext);
    EXPECT_EQ(Hex::encode(tag), v.tag);
}

TEST(AesGcm, RefusesAlteredTagCiphertextAndAad) {
    const GcmVector& v = gcmVectors[3];
    AesGcm gcm(hex(v.key));
    // The parameters are copies because open works in place; with references, the first call would
    // overwrite the ciphertext that later calls need.
    auto opens = [&](Bytes cipher, Bytes aad, Bytes tag) {
        return gcm.open(hex(v.nonce), aad, {{cipher.data(), cipher.data(), cipher.size()}}, tag.data());
    };
    Bytes cipher = hex(v.ciphertext), aad = hex(v.aad), tag = hex(v.tag);
    // The unaltered message must open first, or the refusals below could come from a wrong setup.
    ASSERT_TRUE(opens(cipher, aad, tag));

    Bytes badTag = tag;
    // One bit in the last of the 16 tag bytes: a comparison that stopped early would miss it.
    badTag[15] ^= 0x01;
    Bytes badCipher = cipher;
    badCipher[0] ^= 0x80;
    Bytes badAad = aad;
    badAad[3] ^= 0x10;
    EXPECT_FALSE(opens(cipher, aad, badTag));
    EXPECT_FALSE(opens(badCipher, aad, tag));
    EXPECT_FALSE(opens(cipher, badAad, tag));
    EXPECT_FALSE(opens(cipher, {}, tag));
}

// RFC 4231 test cases 1, 2 and 4.
TEST(HmacSha256, Rfc4231Cases) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    // The keys are 20, 4 and 25 bytes long, all shorter than SHA-256's 64-byte block.
    const Case cases[] = {
        {Bytes(20, 0x0b), ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {ascii("Jefe"), ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex::encode(hmacSha256(c.key, {c.data})), c.mac);

    // The message may come in parts; the proofs use label ‖ salt ‖ nonce.
    Bytes what = ascii("what do ya "), want = ascii("want for nothing?");
    // The parts are 11 and 17 bytes, the trailing space included, and join to the 28 bytes of
    // cases[1]. The same MAC shows that nothing marks the boundary between parts.
    EXPECT_EQ(Hex::encode(hmacSha256(ascii("Jefe"), {what, want})), cases[1].mac);
}

TEST(Sha256, PublishedDigests) {
    EXPECT_EQ(Hex::encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex::encode(sha256({ascii("abc")})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Bytes a = ascii("a"), bc = ascii("bc");
    // Where the message is cut must not affect the digest.
    EXPECT_EQ(sha256({a, bc}), sha256({ascii("abc")}));
}

TEST(Hex, EncodeAndDecode) {
    EXPECT_EQ(Hex::encode(Bytes{0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(Hex::encode(Bytes{}), "");
    // Decoding takes both letter cases, while encoding gives lower case.
    EXPECT_EQ(Hex::decode("00ABff"), (Bytes{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(Hex::decode(""), Bytes{});
    // Odd lengths, letters past f, a space, a 0x prefix and non-ASCII bytes. Each must give
    // nullopt rather than empty Bytes, which is the valid result for "".
    for (const char* bad : {"0", "abc", "0g", "zz", " 0", "0x", "é0"})
        EXPECT_EQ(Hex::decode(bad), std::nullopt) << bad;
}

TEST(ConstantTimeEqual, ComparesWholeArrays) {
    Bytes a{1, 2, 3};
    EXPECT_TRUE(constantTimeEqual(a, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEqual(a, Bytes{1, 2, 4}));
    EXPECT_FALSE(constantTimeEqual(a, Bytes{0, 2, 3}));
    EXPECT_FALSE(constantTimeEqual(a, Bytes{1, 2, 3, 4})); // a longer array that starts with it
    // With no bytes to compare and an extra byte of zero, only a check of the lengths can tell
    // these apart.
    EXPECT_FALSE(constantTimeEqual(Bytes{}, Bytes{0}));
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
}

TEST(RandomBytes, GivesFreshBytesOfTheCount) {
    EXPECT_TRUE(randomBytes(0).empty());
    Bytes a = randomBytes(32), b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal 32-byte draws have a chance of 1 in 2^256, so this does not fail by bad luck.
    EXPECT_NE(a, b);
}

TEST(Ascii, GivesUtf8Bytes) {
    EXPECT_EQ(ascii("TVL2"), (Bytes{'T', 'V', 'L', '2'}));
    // U+00E9 takes two bytes in UTF-8: its upper bits give 0xC3 and its low six bits 0xA9.
    EXPECT_EQ(ascii("é"), (Bytes{0xC3, 0xA9}));
}

} // namespace
} // namespace tavlo
