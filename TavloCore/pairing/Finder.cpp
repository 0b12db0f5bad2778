/*
 * Builds the find datagrams and checks received ones, keeping no state between calls. A builder
 * lays down tag and nonce through start, appends its own fields and ends with seal, which puts the
 * MAC behind them. The request readers recompute the MAC from the received bytes, while the answer
 * readers rebuild the expected answer with responseV1 or response and compare the whole datagram,
 * so a layout change there also changes what the reader accepts. Sizes are tested before fields
 * are indexed, because the offsets are fixed numbers.
 */
#include "TavloCore/pairing/Finder.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/Utf8.h"

#include <algorithm>

namespace tavlo::Finder {

namespace {

constexpr size_t tagSize = 8;
constexpr size_t macSize = 32;

ByteView view(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The size test comes first because std::equal reads as many datagram bytes as the tag has.
bool hasTag(ByteView datagram, std::string_view tag) {
    return datagram.size() >= tagSize && std::equal(tag.begin(), tag.end(), datagram.begin());
}

// Appends HMAC(token, label + message[tagSize...]) to `message`: the find MACs leave the tag out.
void seal(Bytes& message, ByteView token, std::string_view label) {
    // The MAC is finished before append grows `message`, since growing may move the bytes that the
    // view points at.
    Digest mac = hmacSha256(token, {view(label), ByteView(message).subspan(tagSize)});
    append(message, mac);
}

// Sized once and filled in place: growing a vector made from the 8-byte tag trips GCC 12's bounds
// analysis into a false -Warray-bounds.
Bytes start(std::string_view tag, const Nonce& nonce) {
    Bytes out(tag.size() + nonce.size());
    std::copy(tag.begin(), tag.end(), out.begin());
    std::copy(nonce.begin(), nonce.end(), out.begin() + std::ptrdiff_t(tag.size()));
    return out;
}

} // namespace

Nonce nonceOf(ByteView datagram) {
    Nonce nonce{};
    std::copy_n(datagram.begin() + tagSize, nonce.size(), nonce.begin());
    return nonce;
}

Bytes requestV1(ByteView token, const Nonce& nonce) {
    Bytes out = start(requestV1Tag, nonce);
    seal(out, token, requestV1Label);
    return out;
}

Bytes requestV2(ByteView token, const Nonce& nonce, uint8_t flags, const ComputerId& id,
                std::string_view name) {
    std::string clipped = clipName(name);
    Bytes out = start(requestV2Tag, nonce);
    out.push_back(flags);
    append(out, id);
    out.push_back(uint8_t(clipped.size()));
    append(out, view(clipped));
    seal(out, token, requestV2Label);
    return out;
}

std::optional<Bytes> answerV1(ByteView datagram, ByteView token, uint16_t port) {
    if (datagram.size() != requestV1Size || port == 0 || !hasTag(datagram, requestV1Tag))
        return std::nullopt;
    Nonce nonce = nonceOf(datagram);
    // A version-1 request has only the nonce between tag and MAC, so label and nonce are the same
    // input that seal hashes.
    Digest mac = hmacSha256(token, {view(requestV1Label), nonce});
    if (!constantTimeEqual(datagram.subspan(tagSize + nonce.size()), mac))
        return std::nullopt;
    return responseV1(token, nonce, port);
}

Bytes responseV1(ByteView token, const Nonce& nonce, uint16_t port) {
    Bytes out = start(answerV1Tag, nonce);
    BigEndian::append16(out, port);
    seal(out, token, answerV1Label);
    return out;
}

std::optional<FindRequest> read(ByteView datagram, ByteView token) {
    size_t length = datagram.size();
    if (length < requestV2MinSize || length > requestV2MinSize + maxPairingName ||
        !hasTag(datagram, requestV2Tag))
        return std::nullopt;
    // Byte 33 follows tag 8, nonce 16, flags 1 and identifier 8. The exact length test then rules
    // out missing or trailing bytes: a 5-byte name needs 71 bytes in all.
    size_t n = datagram[33];
    if (length != requestV2MinSize + n)
        return std::nullopt;
    // 26 is nonce 16, flags 1, identifier 8 and length byte 1, so the hashed span ends at 34 + n,
    // where the MAC begins.
    Digest mac = hmacSha256(token, {view(requestV2Label), datagram.subspan(tagSize, 26 + n)});
    if (!constantTimeEqual(datagram.subspan(length - macSize), mac))
        return std::nullopt;
    FindRequest request;
    request.nonce = nonceOf(datagram);
    request.flags = datagram[24];
    request.id = Hex::encode(datagram.subspan(25, 8));
    request.name = clipName(Utf8::decode(datagram.subspan(34, n)));
    return request;
}

Bytes found(const FindRequest& request, ByteView token, uint16_t port, std::string_view phoneName) {
    return response(token, request.nonce, port, clipName(phoneName));
}

Bytes response(ByteView token, const Nonce& nonce, uint16_t port, std::string_view name) {
    // Keeps the length byte true to the bytes that follow: without the cut, a 300-byte name would
    // be announced as 44.
    name = name.substr(0, 255);
    Bytes out = start(answerV2Tag, nonce);
    BigEndian::append16(out, port);
    out.push_back(uint8_t(name.size()));
    append(out, view(name));
    seal(out, token, answerV2Label);
    return out;
}

std::optional<Answer> readResponseV2(ByteView datagram, ByteView token, const Nonce& nonce) {
    size_t length = datagram.size();
    if (length < answerV2MinSize || length > answerV2MinSize + maxPairingName ||
        !hasTag(datagram, answerV2Tag))
        return std::nullopt;
    size_t n = datagram[26];
    if (length != answerV2MinSize + n)
        return std::nullopt;
    uint16_t port = BigEndian::read16(datagram.data() + 24);
    // Rebuilding the whole answer checks nonce, port, name and MAC in one constant-time comparison; a
    // name that was not valid UTF-8 changes in decoding and so never matches.
    std::string name = Utf8::decode(datagram.subspan(27, n));
    if (!constantTimeEqual(datagram, response(token, nonce, port, name)))
        return std::nullopt;
    // Clipped only after the comparison: response writes the name as given, so a proven name
    // holding a control character would not match if it were clipped earlier.
    return Answer{port, clipName(name)};
}

std::optional<uint16_t> readResponseV1(ByteView datagram, ByteView token, const Nonce& nonce) {
    if (datagram.size() != answerV1Size)
        return std::nullopt;
    uint16_t port = BigEndian::read16(datagram.data() + 24);
    if (port == 0 || !constantTimeEqual(datagram, responseV1(token, nonce, port)))
        return std::nullopt;
    return port;
}

} // namespace tavlo::Finder
