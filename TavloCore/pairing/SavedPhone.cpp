/*
 * Converts the list of paired phones to its stored blob and back. decode() and whole() walk the
 * entries by the same length rules but differ at damage: decode() keeps what came before it,
 * whole() reports false. A change to the entry layout has to be made in all three functions.
 */
#include "TavloCore/pairing/SavedPhone.h"

#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/Utf8.h"

#include <algorithm>

namespace tavlo {

namespace {
constexpr size_t tokenSize = 16;
constexpr size_t entryHead = tokenSize + 1;
} // namespace

std::string SavedPhone::id() const {
    return Hex::encode(token);
}

Bytes SavedPhone::encode(const std::vector<SavedPhone>& phones) {
    Bytes out(magic.begin(), magic.end());
    for (const SavedPhone& phone : phones) {
        // Tokens carry no length in the blob, so one of another size would shift every entry after
        // it.
        if (phone.token.size() != tokenSize)
            continue;
        std::string name = clipName(phone.name);
        append(out, phone.token);
        out.push_back(uint8_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

std::vector<SavedPhone> SavedPhone::decode(ByteView data) {
    std::vector<SavedPhone> phones;
    if (data.size() < magic.size() || !std::equal(magic.begin(), magic.end(), data.begin()))
        return phones;
    size_t pos = magic.size();
    // `pos` never passes the end, so the subtraction cannot wrap. A phone named "Ann" takes 17 + 3
    // = 20 bytes.
    while (data.size() - pos >= entryHead && phones.size() < maxCount) {
        size_t n = data[pos + tokenSize];
        if (n > maxPairingName || data.size() - pos < entryHead + n)
            break;
        // Clipped again after decoding, because replacing an invalid byte by U+FFFD turns one byte
        // into three.
        phones.push_back({Bytes(data.begin() + pos, data.begin() + pos + tokenSize),
                          clipName(Utf8::decode(data.subspan(pos + entryHead, n)))});
        pos += entryHead + n;
    }
    return phones;
}

bool SavedPhone::whole(ByteView data) {
    if (data.size() < magic.size() || !std::equal(magic.begin(), magic.end(), data.begin()))
        return false;
    size_t pos = magic.size();
    while (data.size() - pos >= entryHead) {
        size_t n = data[pos + tokenSize];
        if (n > maxPairingName || data.size() - pos < entryHead + n)
            return false;
        pos += entryHead + n;
    }
    // A remainder of 1 to 16 bytes is too short for an entry and makes the blob not whole; the
    // magic alone is a whole, empty list.
    return pos == data.size();
}

} // namespace tavlo
