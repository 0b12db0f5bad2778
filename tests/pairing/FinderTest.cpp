/*
 * Pins down the pairing datagrams byte by byte, and the rules for the names inside them. Golden
 * datagrams are compared with what the builders produce, given to the readers, and then altered
 * one byte at a time to show that each change is refused. Where a rule lies behind the MAC, a test
 * seals its own body so that only this rule can refuse it. The last tests cover clipping, UTF-8
 * decoding and trimming of names. Everything runs in memory, with nonces and times passed in, so
 * results repeat exactly.
 */
#include "TavloCore/pairing/Finder.h"

#include "PairingBytes.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/QrChallenge.h"
#include "TavloCore/pairing/QrPairing.h"
#include "TavloCore/pairing/Utf8.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::fixed;
using test::hex;
using test::sequence;

// Inputs of the golden datagrams below. The expected bytes were computed independently of this code
// with Python's hmac, hashlib and the cryptography package's AES-GCM (tests/vectors/golden_vectors.py
// prints them) and document the layouts.
const Bytes token = sequence(0x00, 16);
const Finder::Nonce nonce = fixed<16>(sequence(0xA0, 16));
const Finder::ComputerId computerId = fixed<8>(hex("1122334455667788"));
// 0x1748 in hex, which shows up in the golden answers as the bytes 17 48, high byte first.
constexpr uint16_t port = 5960;

// Tag 8, nonce 16, MAC 32: 56 bytes. The answer puts the 2-byte port before the MAC, which makes
// 58.
const Bytes requestV1Golden = hex("54564c4631524551 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
                                  "a5143a8f9c695b90edf15b5604b137083a5eccf3f848780296fc2768b7012662");
const Bytes answerV1Golden = hex("54564c4631525350 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 1748"
                                 "173a564c26371d4b171e4dde80558419096daac72bf53a5a2d22a620f3446f16");
// After tag and nonce come one byte of flags, the 8-byte computer id, the name's length and the
// name. With "Mac" that is 8 + 16 + 1 + 8 + 1 + 3 + 32 = 69 bytes.
const Bytes requestV2Golden =
    hex("54564c4632524551 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 01 1122334455667788 03 4d6163"
        "cb10c06bc54f17dee80f5396ec38f63a0f9575e5dc4c72cdb8f26d81eac7a0b5");
// The port and then the name's length follow the nonce, so the length byte is at offset 26; with
// "Pixel" the answer has 64 bytes.
const Bytes answerV2Golden = hex("54564c4632525350 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 1748 05 506978656c"
                                 "db289806d0888e4deccd9b980fe612b1b255b379eea6d7dafb180e73cea408ab");

const QrChallenge::Session session = fixed<8>(sequence(0xC0, 8));
const QrChallenge::Secret secret = fixed<16>(sequence(0xD0, 16));
const Bytes qrNonce = sequence(0xE0, 12);
const Bytes qrAnswerNonce = sequence(0xF0, 12);
const Bytes qrRequestGolden = hex("54564c5131524551 c0c1c2c3c4c5c6c7 e0e1e2e3e4e5e6e7e8e9eaeb"
                                  "ec2fc3eecdcb4b6f25100adcb5980535bc894dc052c82fd3742b9cdc46ac7b4c");
// The session and the request's nonce are repeated in clear, which ties the answer to one request.
// Then come the answer's own nonce, 20 encrypted bytes and the 16-byte tag, 76 bytes in all.
const Bytes qrAnswerGolden =
    hex("54564c5131525350 c0c1c2c3c4c5c6c7 e0e1e2e3e4e5e6e7e8e9eaeb f0f1f2f3f4f5f6f7f8f9fafb"
        "fe4997cf604f8547101f3570cf987a23b7c73adb" // token, port, two zeros
        "1a992f3d3ba65c817577a8e123be6da6");       // tag

TEST(Finder, BuildsTheSixGoldenDatagrams) {
    EXPECT_EQ(Finder::requestV1(token, nonce), requestV1Golden);
    EXPECT_EQ(Finder::responseV1(token, nonce, port), answerV1Golden);
    // Made from the request itself: the nonce is taken out of it, and the result must equal the
    // answer built from the parts above.
    EXPECT_EQ(Finder::answerV1(requestV1Golden, token, port), answerV1Golden);
    EXPECT_EQ(Finder::requestV2(token, nonce, FindFlags::wake, computerId, "Mac"), requestV2Golden);
    EXPECT_EQ(Finder::response(token, nonce, port, "Pixel"), answerV2Golden);

    // The computer's half of QR pairing; QrPairing below is the phone's half and shares its
    // session and secret.
    QrChallenge challenge(0, session, secret);
    EXPECT_EQ(challenge.next(0, qrNonce), qrRequestGolden);
    QrPairing pairing(session, secret);
    EXPECT_EQ(pairing.respond(qrRequestGolden, token, port, qrAnswerNonce), qrAnswerGolden);
}

TEST(Finder, ReadsTheGoldenDatagrams) {
    auto request = Finder::read(requestV2Golden, token);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (FindRequest{nonce, FindFlags::wake, "1122334455667788", "Mac"}));
    EXPECT_TRUE(request->wake());
    EXPECT_FALSE(request->identify());
    // Takes the nonce from the request just read, so the answer matches the request without the
    // caller passing it along.
    EXPECT_EQ(Finder::found(*request, token, port, "Pixel"), answerV2Golden);

    EXPECT_EQ(Finder::readResponseV2(answerV2Golden, token, nonce), (Finder::Answer{port, "Pixel"}));
    EXPECT_EQ(Finder::readResponseV1(answerV1Golden, token, nonce), port);

    QrChallenge challenge(0, session, secret);
    // The request has to go out first, because the golden answer repeats its nonce and would match
    // nothing otherwise.
    challenge.next(0, qrNonce);
    EXPECT_EQ(challenge.accept(qrAnswerGolden, 1), (QrChallenge::Paired{token, port}));
}

TEST(Finder, ChangingAnyByteOfADatagramMakesItFail) {
    // Takes the bytes by value, so the golden datagram stays intact. One flipped bit is the
    // smallest change possible, and the loops put it in each position, the tag and the MAC
    // included.
    auto flipped = [](Bytes bytes, size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    for (size_t at = 0; at < answerV1Golden.size(); ++at)
        EXPECT_FALSE(Finder::readResponseV1(flipped(answerV1Golden, at), token, nonce))
            << "v1 answer byte " << at;
    for (size_t at = 0; at < answerV2Golden.size(); ++at)
        EXPECT_FALSE(Finder::readResponseV2(flipped(answerV2Golden, at), token, nonce))
            << "v2 answer byte " << at;
    for (size_t at = 0; at < requestV1Golden.size(); ++at)
        EXPECT_FALSE(Finder::answerV1(flipped(requestV1Golden, at), token, port)) << "v1 request byte " << at;
    for (size_t at = 0; at < requestV2Golden.size(); ++at)
        EXPECT_FALSE(Finder::read(flipped(requestV2Golden, at), token)) << "v2 request byte " << at;
    for (size_t at = 0; at < qrAnswerGolden.size(); ++at) {
        // A new challenge for each byte, since every round ends with the genuine answer being
        // accepted.
        QrChallenge challenge(0, session, secret);
        challenge.next(0, qrNonce);
        EXPECT_FALSE(challenge.accept(flipped(qrAnswerGolden, at), 1)) << "QR answer byte " << at;
        EXPECT_TRUE(challenge.accept(qrAnswerGolden, 1)) << "a refused answer consumed the code";
    }
    for (size_t at = 0; at < qrRequestGolden.size(); ++at) {
        // A new pairing each time, so a refusal cannot be a result of an earlier round.
        QrPairing pairing(session, secret);
        EXPECT_FALSE(pairing.respond(flipped(qrRequestGolden, at), token, port, qrAnswerNonce))
            << "QR request " << at;
    }
}

TEST(Finder, AnswersForAnotherNonceOrTokenFail) {
    Finder::Nonce other = nonce;
    // Only the last byte differs, 0xAE instead of 0xAF, so a comparison that stopped early would
    // be noticed.
    other[15] ^= 1;
    Bytes otherToken = sequence(0x40, 16);
    EXPECT_FALSE(Finder::readResponseV2(answerV2Golden, token, other));
    EXPECT_FALSE(Finder::readResponseV1(answerV1Golden, token, other));
    EXPECT_FALSE(Finder::readResponseV2(answerV2Golden, otherToken, nonce));
    EXPECT_FALSE(Finder::readResponseV1(answerV1Golden, otherToken, nonce));
    EXPECT_FALSE(Finder::read(requestV2Golden, otherToken));
    EXPECT_FALSE(Finder::answerV1(requestV1Golden, otherToken, port));
    EXPECT_FALSE(Finder::answerV1(requestV1Golden, token, 0)) << "port 0 offers nothing to connect to";
    // Sealed correctly and still refused for its port. Version 2 does let port 0 through, as
    // identify mode needs it.
    EXPECT_FALSE(Finder::readResponseV1(Finder::responseV1(token, nonce, 0), token, nonce));
}

// A version-2 request with any body, sealed correctly: only the length rules can refuse it.
Bytes sealedRequest(ByteView body) {
    Bytes out = ascii(Finder::requestV2Tag);
    append(out, body);
    // The MAC is taken over the label and the body with the file's token, so a reader must be
    // given that token to get as far as the length rules.
    Digest mac = hmacSha256(token, {ascii(Finder::requestV2Label), body});
    append(out, mac);
    return out;
}

TEST(Finder, LengthByteAndLengthMustAgree) {
    // Nonce, flags and id, the fixed part before the length byte. With the 8-byte tag in front
    // this puts the length byte at offset 33.
    Bytes body(16 + 1 + 8, 0x5A);
    struct Case {
        size_t nameBytes;
        int lengthByte; // as written in byte 33
        bool accepted;
    };
    // 48 is the longest name allowed, and 49 is refused although its length byte agrees. With 5
    // name bytes, a length of 4 leaves one byte over and a length of 6 reaches one byte into the
    // MAC.
    for (Case c : {Case{0, 0, true}, Case{48, 48, true}, Case{49, 49, false}, Case{5, 4, false},
                   Case{5, 6, false}, Case{4, 5, false}}) {
        Bytes request = body;
        request.push_back(uint8_t(c.lengthByte));
        request.insert(request.end(), c.nameBytes, 'a');
        Bytes datagram = sealedRequest(request);
        EXPECT_EQ(Finder::read(datagram, token).has_value(), c.accepted)
            << c.nameBytes << " name bytes, length byte " << c.lengthByte << ", " << datagram.size()
            << " bytes";
    }
    // 8 + 25 + 1 + 49 + 32, one byte more than the longest valid request of 114.
    EXPECT_EQ(sealedRequest(Bytes(body.size() + 1 + 49, 49)).size(), 115u);

    // The same rules for answers: the phone's name is at most 48 bytes too.
    Bytes answer = Finder::response(token, nonce, port, std::string(48, 'p'));
    // 8 + 16 + 2 + 1 + 48 + 32.
    EXPECT_EQ(answer.size(), 107u);
    EXPECT_TRUE(Finder::readResponseV2(answer, token, nonce));
    EXPECT_FALSE(
        Finder::readResponseV2(Finder::response(token, nonce, port, std::string(49, 'p')), token, nonce));
    Bytes shortened = answerV2Golden;
    shortened.pop_back();
    EXPECT_FALSE(Finder::readResponseV2(shortened, token, nonce));
    // The first 26 bytes end right before the length byte, so the reader has to check the size
    // before it looks at that byte.
    EXPECT_FALSE(
        Finder::readResponseV2(Bytes(answerV2Golden.begin(), answerV2Golden.begin() + 26), token, nonce));
}

TEST(Finder, EmptyNamesGiveTheShortestMessages) {
    Bytes request = Finder::requestV2(token, nonce, 0, computerId, "");
    // 8 + 16 + 1 + 8 + 1 + 32: the length byte is still sent, as 0.
    EXPECT_EQ(request.size(), 66u);
    EXPECT_EQ(Finder::read(request, token)->name, "");
    Bytes answer = Finder::response(token, nonce, 0, "");
    // 8 + 16 + 2 + 1 + 32, again with a length byte of 0.
    EXPECT_EQ(answer.size(), 59u);
    EXPECT_EQ(Finder::readResponseV2(answer, token, nonce), (Finder::Answer{0, ""}));
}

TEST(Finder, ComputerIdentifierArrivesAsLowercaseHex) {
    // Written in capitals and with a leading 00 to show that the text is made from the bytes:
    // lowercase, two digits each, zeros kept.
    Finder::ComputerId id = fixed<8>(hex("00ABCDEF0102FE7F"));
    auto request = Finder::read(Finder::requestV2(token, nonce, FindFlags::identify, id, "x"), token);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "00abcdef0102fe7f");
    EXPECT_TRUE(request->identify());
    EXPECT_FALSE(request->wake());
}

TEST(Finder, InvalidUtf8Names) {
    // A computer's name is decoded with replacement characters (and clipped after that).
    Bytes body(16 + 1 + 8, 0);
    // Counts the raw bytes sent, not the decoded text: three bytes arrive, and the name grows to
    // five because 0xFF turns into the three bytes of U+FFFD.
    body.push_back(3);
    for (uint8_t b : {uint8_t('a'), uint8_t(0xFF), uint8_t('b')})
        body.push_back(b);
    auto request = Finder::read(sealedRequest(body), token);
    ASSERT_TRUE(request);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(request->name, "a\xEF\xBF\xBD"
                             "b");

    // A phone's answer whose name is not valid UTF-8 never matches, even with a correct MAC.
    std::string invalid = "a\xFF";
    // The two directions differ: the phone repairs a computer's name, while the computer refuses
    // the whole answer.
    EXPECT_FALSE(Finder::readResponseV2(Finder::response(token, nonce, port, invalid), token, nonce));
}

TEST(ClipName, Table) {
    const std::string threeByte = "\xE2\x82\xAC"; // €
    const std::string twoByte = "\xC3\xA9";       // é
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        std::string name;
        std::string clipped;
    };
    // The limit is 48 bytes and a character is never cut in half. 17 euro signs are 51 bytes, so
    // 16 remain; 47 letters and a two-byte character make 49, so that character goes entirely.
    // ASCII control characters and DEL are skipped, while the C1 control U+0085 stays. The NUL
    // case gives its length because a plain literal would end at the NUL.
    const Case cases[] = {
        {std::string(48, 'a'), std::string(48, 'a')},
        {std::string(49, 'a'), std::string(48, 'a')},
        {repeat(threeByte, 17), repeat(threeByte, 16)},
        {std::string(47, 'a') + twoByte, std::string(47, 'a')},
        // Once one scalar does not fit, shorter ones after it are dropped too.
        {std::string(46, 'a') + threeByte + "b", std::string(46, 'a')},
        {"Tab\there", "Tabhere"},
        {"Line\nbreak\r", "Linebreak"},
        {"Del\x7F", "Del"},
        {std::string("Nul\0x", 5), "Nulx"},
        {"C1 \xC2\x85 kept", "C1 \xC2\x85 kept"},
        {"", ""},
        {std::string(60, '\n') + "ok", "ok"}, // skipped characters do not count
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clipName(c.name), c.clipped) << c.name;
        // Checked on the result, since replacing an invalid byte turns one byte into three.
        EXPECT_LE(clipName(c.name).size(), maxPairingName);
    }
}

// Names arrive as raw bytes; each maximal invalid subpart becomes one U+FFFD (the Unicode Standard's
// recommended practice, the examples of its section 3.9).
TEST(Utf8, DecodeReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A run counts as one only while it could still begin a valid character. E2 82 could, so it
    // gives one replacement. After E0 the byte 80 is not allowed, so E0 stands alone and each 80
    // after it is stray: three replacements.
    const Case cases[] = {
        {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1"},
        {"\xC0\xAF", r + r},                 // overlong lead bytes are never valid
        {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xE2\x82", r},                     // truncated at the end
        {"\xF0\x9F\x93"
         "a",
         r + "a"},           // truncated before an ASCII byte
        {"\x80\xBF", r + r}, // stray continuation bytes
        {"a\xFF"
         "b",
         "a" + r + "b"},
    };
    // The raw bytes may not be printable, so a failure shows them in escaped form.
    for (const Case& c : cases)
        EXPECT_EQ(Utf8::decode(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8, TrimmedDropsWhiteSpaceAtBothEndsOnly) {
    // The space at the end is U+00A0 and U+3000, of two and three bytes, so trimming has to go by
    // whole characters and not by single bytes.
    EXPECT_EQ(Utf8::trimmed(" \t\r\n a b \xC2\xA0\xE3\x80\x80"), "a b");
    // The line and paragraph separators at the ends are dropped, but the hair space U+200A between
    // the letters stays.
    EXPECT_EQ(Utf8::trimmed("\xE2\x80\xA9x\xE2\x80\x8Ay\xE2\x80\xA8"), "x\xE2\x80\x8Ay");
    EXPECT_EQ(Utf8::trimmed(" \n "), "");
    EXPECT_EQ(Utf8::trimmed("\xFF "), "\xFF") << "invalid bytes are content, not space";
}

} // namespace
} // namespace tavlo
