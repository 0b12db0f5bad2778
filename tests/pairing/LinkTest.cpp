/*
 * Exercises the two kinds of pairing link as text, then the exchange that a scanned code starts.
 * The link tables feed strings to the parsers and compare what comes back. The exchange tests
 * build a QrChallenge and a QrPairing from one session and secret: next() makes a request,
 * respond() turns it into a sealed answer, and accept() opens that answer and uses up the code.
 * Times are plain seconds passed in by the test, so expiry is checked without waiting.
 */
#include "PairingBytes.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/pairing/ManualLink.h"
#include "TavloCore/pairing/QrChallenge.h"
#include "TavloCore/pairing/QrPairing.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::fixed;
using test::hex;
using test::sequence;

// The link below spells out this session and secret in hex, so the three constants must change
// together: 8 bytes give 16 digits and 16 bytes give 32.
const QrChallenge::Session session = fixed<8>(hex("0123456789abcdef"));
const QrChallenge::Secret secret = fixed<16>(hex("00112233445566778899aabbccddeeff"));
const std::string link = "tvl-pair://1/0123456789abcdef/00112233445566778899aabbccddeeff";
// Sixteen bytes is the length respond() takes; a 15-byte token is refused further down.
const Bytes token = sequence(0x30, 16);

TEST(QrChallenge, LinkTextIsFixedByTheCode) {
    QrChallenge challenge(5, session, secret);
    EXPECT_EQ(challenge.qrText(), link);
    // 13 characters up to the second field, 16 session digits, a slash and 32 secret digits: 13 +
    // 16 + 1 + 32 = 62.
    EXPECT_EQ(challenge.qrText().size(), 62u);
    // The creation time, 99 here against 5 above, must not leak into the text.
    EXPECT_EQ(QrChallenge(99, session, secret).qrText(), link);
}

TEST(QrPairing, LinkTable) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // White space around the link is dropped, even Unicode spaces given as UTF-8, but the inside
    // must match exactly: lower case, version 1 and exact lengths. A session of 15 or 17 digits
    // fails, and so does a secret of 31.
    const Case cases[] = {
        {link, true},
        {"  " + link + " \n", true},
        {"\t\r\n" + link, true},
        {"\xC2\xA0" + link + "\xE2\x80\xA8", true}, // no-break space, line separator
        {"tvl-pair://1/0123456789ABCDEF/00112233445566778899aabbccddeeff", false},
        {"tvl-pair://1/0123456789abcdef/00112233445566778899AABBCCDDEEFF", false},
        {link + "/", false},
        {link + "/00", false},
        {"tvl-pair://1/0123456789abcde/00112233445566778899aabbccddeeff", false},
        {"tvl-pair://1/0123456789abcdef0/00112233445566778899aabbccddeeff", false},
        {"tvl-pair://1/0123456789abcdef/00112233445566778899aabbccddeef", false},
        {"tvl-pair://1/0123456789abcdef00112233445566778899aabbccddeeff", false},
        {"tvl-pair://1//0123456789abcdef/00112233445566778899aabbccddeeff", false},
        {"tvl-pair://2/0123456789abcdef/00112233445566778899aabbccddeeff", false},
        {"TVL-PAIR://1/0123456789abcdef/00112233445566778899aabbccddeeff", false},
        {"tvl-pair://1/0123456789abcdeg/00112233445566778899aabbccddeeff", false},
        {"x" + link, false},
        {"tvl-pair://app-store-screenshot", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto pairing = QrPairing::fromLink(c.text);
        EXPECT_EQ(pairing != nullptr, c.accepted) << c.text;
        // A refused link gives a null pointer, so the session can be compared only for accepted
        // rows.
        if (pairing) {
            EXPECT_EQ(pairing->session(), session);
        }
    }
}

TEST(ManualLink, Table) {
    const std::string tokenHex = "000102030405060708090a0b0c0d0e0f";
    const Bytes tokenBytes = sequence(0, 16);
    struct Case {
        std::string text;
        std::optional<ManualLink> link;
    };
    // The address is a number with its first octet on top: C0 A8 01 14 is 192.168.1.20.
    const ManualLink usual{0xC0A80114, 5960, tokenBytes};
    // This parser is more lenient than the one for scanned codes: upper-case hex digits and a
    // zero-padded port such as 05960 give the same link. The port must still lie in 1 to 65535, so
    // 0 and 65536 are refused, and the host must be four numbers, not a name.
    const Case cases[] = {
        {"tvl://192.168.1.20:5960/" + tokenHex, usual},
        {" tvl://192.168.1.20:5960/" + tokenHex + "\n", usual},
        {"tvl://192.168.1.20:5960/000102030405060708090A0B0C0D0E0F", usual},
        {"tvl://192.168.1.20::5960/" + tokenHex, usual}, // a doubled colon is tolerated
        {"tvl://192.168.1.20:05960/" + tokenHex, usual},
        {"tvl://10.0.0.1:1/" + tokenHex, ManualLink{0x0A000001, 1, tokenBytes}},
        {"tvl://10.0.0.1:65535/" + tokenHex, ManualLink{0x0A000001, 65535, tokenBytes}},
        {"tvl://192.168.1.20:0/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:65536/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:/" + tokenHex, std::nullopt},
        {"tvl://phone.local:5960/" + tokenHex, std::nullopt},
        {"tvl://192.168.1:5960/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:59a0/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:-1/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:5960/" + tokenHex.substr(0, 30), std::nullopt},
        {"tvl://192.168.1.20:5960/" + tokenHex + "0a0b", std::nullopt},
        {"tvl://192.168.1.20:5960/" + tokenHex + "/", std::nullopt},
        {"tvl://192.168.1.20:5960:1/" + tokenHex, std::nullopt},
        {"tvl://192.168.1.20:5960/" + tokenHex.substr(0, 31) + "g", std::nullopt},
        {"tvl:/192.168.1.20:5960/" + tokenHex, std::nullopt},
        {"http://192.168.1.20:5960/" + tokenHex, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManualLink::parse(c.text), c.link) << c.text;

    // The written form has one colon, an unpadded port and lower-case digits, and parsing it must
    // give back the same three values.
    std::string text = ManualLink::text(0xC0A80114, 5960, tokenBytes);
    EXPECT_EQ(text, "tvl://192.168.1.20:5960/" + tokenHex);
    EXPECT_EQ(ManualLink::parse(text), usual);
}

// One computer's code and the phone that scanned it.
struct QrPair {
    // Made at time 100, so with a life of 120 seconds the code ends at 220.
    QrChallenge challenge{100, session, secret};
    QrPairing phone{session, secret};

    // A new random nonce goes into each call, so two answers to one request differ. The result is
    // empty when the phone refuses the request.
    std::optional<Bytes> answer(ByteView request, uint16_t port = 5960) {
        return phone.respond(request, token, port, randomBytes(12));
    }
};

TEST(QrChallenge, NonceIsFreshForFiveSeconds) {
    // Each delay needs its own pair, because an accepted answer consumes the code. The limit is
    // exclusive: 4.9 seconds passes and exactly 5.0 does not.
    for (double delay : {4.9, 5.0}) {
        QrPair pair;
        Bytes request = *pair.challenge.next(100, randomBytes(12));
        Bytes answer = *pair.answer(request);
        EXPECT_EQ(pair.challenge.accept(answer, 100 + delay).has_value(), delay < 5) << delay;
    }
}

TEST(QrChallenge, OnlyTheLastEightNoncesAreHonoured) {
    QrPair pair;
    std::vector<Bytes> requests;
    // The requests run from 100 to 100.8, so at 101 none is older than a second and only the limit
    // of eight can have removed the first.
    for (int i = 0; i < 9; ++i)
        requests.push_back(*pair.challenge.next(100 + 0.1 * i, randomBytes(12)));
    EXPECT_EQ(pair.challenge.pending().size(), 8u);
    // The oldest was dropped; refusing its answer leaves the code unconsumed.
    EXPECT_FALSE(pair.challenge.accept(*pair.answer(requests[0]), 101));
    EXPECT_TRUE(pair.challenge.accept(*pair.answer(requests[1]), 101));
}

TEST(QrChallenge, StaleNoncesAreDroppedWhenTheNextIsRegistered) {
    QrPair pair;
    pair.challenge.next(100, randomBytes(12));
    pair.challenge.next(102, randomBytes(12));
    pair.challenge.next(105.5, randomBytes(12));
    // At 105.5 the nonce from 100 is 5.5 seconds old and goes, while the one from 102 is 3.5
    // seconds old and stays beside the new one.
    ASSERT_EQ(pair.challenge.pending().size(), 2u);
    EXPECT_EQ(pair.challenge.pending()[0].at, 102);
    EXPECT_FALSE(pair.challenge.next(105.5, randomBytes(11))) << "a request nonce is 12 bytes";
}

TEST(QrChallenge, AnAcceptedAnswerConsumesTheCode) {
    QrPair pair;
    Bytes request = *pair.challenge.next(100, randomBytes(12));
    Bytes first = *pair.answer(request);
    Bytes retry = *pair.answer(request); // the phone answers every valid request
    EXPECT_NE(first, retry) << "each answer is sealed with a fresh nonce";
    auto paired = pair.challenge.accept(first, 101);
    ASSERT_TRUE(paired);
    EXPECT_EQ(*paired, (QrChallenge::Paired{token, 5960}));
    EXPECT_TRUE(pair.challenge.consumed());
    EXPECT_TRUE(pair.challenge.pending().empty());
    // The second answer is only a second old and properly sealed; it fails because the first one
    // used up the code.
    EXPECT_FALSE(pair.challenge.accept(retry, 101));
    EXPECT_FALSE(pair.challenge.active(101));
    EXPECT_FALSE(pair.challenge.next(101, randomBytes(12)));
}

TEST(QrChallenge, CodeLivesOneHundredTwentySeconds) {
    QrPair pair;
    EXPECT_TRUE(pair.challenge.active(219.9));
    EXPECT_FALSE(pair.challenge.active(220));
    // Made just before the end, this request is only 0.1 seconds old at 220, which leaves the
    // code's own expiry as the sole reason for the refusal.
    Bytes request = *pair.challenge.next(219.9, randomBytes(12));
    EXPECT_FALSE(pair.challenge.next(220, randomBytes(12)));
    EXPECT_FALSE(pair.challenge.accept(*pair.answer(request), 220))
        << "the nonce is fresh but the code expired";
}

TEST(QrChallenge, AnswersFromAnotherCodeOrWithPortZeroAreRefused) {
    QrPair pair;
    Bytes request = *pair.challenge.next(100, randomBytes(12));
    // Another code with the same session but another secret: its answer fails authentication.
    QrPairing impostor(session, fixed<16>(sequence(0x77, 16)));
    EXPECT_FALSE(impostor.respond(request, token, 5960, randomBytes(12)))
        << "the request's MAC is not for it";
    EXPECT_FALSE(pair.answer(request, 0)) << "the phone never offers port 0";
    EXPECT_FALSE(pair.phone.respond(request, Bytes(15, 1), 5960, randomBytes(12)));
    EXPECT_FALSE(pair.phone.respond(request, token, 5960, randomBytes(11)));
    // The refusals above happen on the phone's side and leave the request pending, so a proper
    // answer to it still pairs.
    EXPECT_TRUE(pair.challenge.accept(*pair.answer(request), 100.5));
}

TEST(QrPairing, ClosedPairingAnswersNothing) {
    QrPair pair;
    Bytes request = *pair.challenge.next(100, randomBytes(12));
    EXPECT_TRUE(pair.answer(request));
    pair.phone.close();
    EXPECT_FALSE(pair.answer(request));
}

} // namespace
} // namespace tavlo
