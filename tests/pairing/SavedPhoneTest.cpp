/*
 * Pins down the binary form in which paired phones are stored. The helpers put the bytes together
 * by hand, apart from SavedPhone::encode, so a test can also build blobs that encode would not
 * write. Two readers are compared on them: decode keeps the good entries before the first bad one,
 * while whole accepts a blob only if it is intact to the last byte.
 */
#include "TavloCore/pairing/SavedPhone.h"

#include "PairingBytes.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::hex;
using test::sequence;

SavedPhone phone(uint8_t first, std::string name) {
    return {sequence(first, 16), std::move(name)};
}

// The length byte is passed separately from the name so that the two can disagree: entry(0x40, 9,
// "short") declares nine bytes and supplies five.
Bytes entry(uint8_t first, uint8_t lengthByte, std::string name) {
    Bytes out = sequence(first, 16);
    out.push_back(lengthByte);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

Bytes blob(std::initializer_list<Bytes> entries) {
    Bytes out = {'T', 'V', 'P', '1'};
    for (const Bytes& e : entries)
        append(out, e);
    return out;
}

TEST(SavedPhone, GoldenBlobAndIdentifier) {
    // An entry is 16 identifier bytes, one length byte and the name: 05 precedes the five bytes of
    // Pixel, and an empty name leaves just 00.
    EXPECT_EQ(SavedPhone::encode({phone(0, "Pixel"), phone(0x10, "")}),
              hex("54565031 000102030405060708090a0b0c0d0e0f 05 506978656c"
                  "101112131415161718191a1b1c1d1e1f 00"));
    EXPECT_EQ(SavedPhone::encode({}), hex("54565031"));
    EXPECT_EQ(phone(0xF0, "x").id(), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

TEST(SavedPhone, OnlyABlobWhoseEveryByteBelongsToItIsWhole) {
    const Bytes two = blob({entry(0, 5, "Pixel"), entry(0x10, 0, "")});
    Bytes flipped = two, version = two, length = two;
    flipped[0] ^= 0x01;
    version[3] = '2';
    // Offset 20 is the first entry's length byte, after 4 magic bytes and 16 identifier bytes. It
    // goes from 5 to 49, one above the longest name.
    length[4 + 16] = 49;
    struct Case {
        const char* what;
        Bytes data;
        bool whole;
    } cases[] = {
        {"two phones", two, true},
        {"no phones", blob({}), true},
        {"five phones",
         blob({entry(0, 0, ""), entry(1, 0, ""), entry(2, 0, ""), entry(3, 0, ""), entry(4, 0, "")}), true},
        {"cut short", Bytes(two.begin(), two.end() - 1), false},
        {"cut inside the magic", Bytes(two.begin(), two.begin() + 3), false},
        {"one flipped byte in the magic", flipped, false},
        {"another version", version, false},
        {"a name length beyond 48", length, false},
        {"a trailing byte",
         [&] {
             Bytes b = two;
             b.push_back(0);
             return b;
         }(),
         false},
        {"random bytes", hex("9c03fe410077"), false},
        {"empty", Bytes(), false},
    };
    // Five phones count as whole although decode returns at most four of them: the limit on the
    // count is not part of this check.
    for (const Case& c : cases)
        EXPECT_EQ(SavedPhone::whole(c.data), c.whole) << c.what;
}

TEST(SavedPhone, RoundTripsUpToFourPhones) {
    // Covers a name at the 48-byte limit, an empty one, and names with characters of two and four
    // bytes.
    std::vector<SavedPhone> phones = {phone(0, std::string(48, 'a')), phone(0x20, "Büro"), phone(0x40, ""),
                                      phone(0x60, "\xF0\x9F\x93\xB1 Phone")};
    for (size_t count = 0; count <= phones.size(); ++count) {
        std::vector<SavedPhone> list(phones.begin(), phones.begin() + count);
        EXPECT_EQ(SavedPhone::decode(SavedPhone::encode(list)), list) << count;
    }
}

TEST(SavedPhone, EncodingClipsNamesAndSkipsBadTokens) {
    // Tokens of 15 and 17 bytes are left out while their neighbours are still written, so one bad
    // phone does not cost the others.
    std::vector<SavedPhone> stored = SavedPhone::decode(
        SavedPhone::encode({phone(0, std::string(60, 'n')), SavedPhone{Bytes(15, 1), "short"},
                            SavedPhone{Bytes(17, 1), "long"}, phone(0x30, "tab\tname")}));
    EXPECT_EQ(stored, (std::vector<SavedPhone>{phone(0, std::string(48, 'n')), phone(0x30, "tabname")}));
}

TEST(SavedPhone, DecodeTable) {
    Bytes a = entry(0x00, 1, "A"), b = entry(0x20, 1, "B"), c = entry(0x40, 1, "C"), d = entry(0x60, 0, ""),
          e = entry(0x80, 1, "E");
    Bytes fourth = blob({a, b, c, d});
    struct Case {
        const char* what;
        Bytes data;
        size_t phones;
    };
    // Decoding stops at the first entry that does not fit and returns those before it. The
    // smallest entry is 17 bytes, an identifier and a zero length, so 16 trailing bytes yield
    // nothing.
    const Case cases[] = {
        {"five entries", blob({a, b, c, d, e}), 4},
        {"third declares 49 name bytes", blob({a, b, entry(0x40, 49, std::string(49, 'x'))}), 2},
        {"third declares more than is left", blob({a, b, entry(0x40, 9, "short")}), 2},
        {"trailing bytes shorter than an entry", blob({a, Bytes(16, 7)}), 1},
        {"a 48-byte name", blob({entry(0, 48, std::string(48, 'm'))}), 1},
        {"magic alone", blob({}), 0},
        {"three bytes", Bytes{'T', 'V', 'P'}, 0},
        {"nothing", Bytes{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavedPhone::decode(c.data).size(), c.phones) << c.what;
    // The fourth phone is still the fourth, so it is the fifth entry that gets dropped.
    EXPECT_EQ(SavedPhone::decode(blob({a, b, c, d, e}))[3], (SavedPhone{sequence(0x60, 16), ""}));

    for (size_t at = 0; at < 4; ++at) {
        Bytes damaged = fourth;
        // For the letters this flips just the case, 0x54 to 0x74 for T, so the magic must match
        // exactly.
        damaged[at] ^= 0x20;
        EXPECT_TRUE(SavedPhone::decode(damaged).empty()) << "magic byte " << at;
    }
}

TEST(SavedPhone, InvalidUtf8NamesAreRepairedAndControlCharactersDropped) {
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, three bytes long, while the line feed
    // vanishes: four bytes in, five out.
    auto phones = SavedPhone::decode(blob({entry(0, 4, "a\xFF\nb")}));
    ASSERT_EQ(phones.size(), 1u);
    // The literal is split because a hexadecimal escape would otherwise take the following b as
    // another digit.
    EXPECT_EQ(phones[0].name, "a\xEF\xBF\xBD"
                              "b");
}

} // namespace
} // namespace tavlo
