/*
 * Turns a scanned link into a session and a secret, and answers the computer's requests for that
 * session with the phone's token and port. A request passes the size, tag and session checks
 * before its HMAC is computed; the same secret then keys the AES-GCM seal of the answer. lock_ is
 * held through the whole of respond(), so once close() has returned no further answer is made.
 */
#include "TavloCore/pairing/QrPairing.h"

#include "TavloCore/Crypto/AesGcm.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Crypto/Sha256.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/Utf8.h"

#include <algorithm>
#include <vector>

namespace tavlo {

namespace {

// Lowercase only: the link is made by Hex.encode, so an upper-case digit means a damaged or foreign text.
bool lowercaseHex(std::string_view text, size_t size) {
    return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

template <size_t N>
std::array<uint8_t, N> decoded(std::string_view text) {
    // Dereferences without a check, so `text` must already be valid hexadecimal of 2 * N digits.
    // fromLink makes sure of it: 16 digits give 8 bytes, 32 give 16.
    Bytes bytes = *Hex::decode(text);
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

} // namespace

std::shared_ptr<QrPairing> QrPairing::fromLink(std::string_view link) {
    std::string_view text = Utf8::trimmed(link);
    if (!text.starts_with(QrChallenge::linkPrefix))
        return nullptr;
    text.remove_prefix(QrChallenge::linkPrefix.size());
    size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return nullptr;
    std::string_view session = text.substr(0, slash), secret = text.substr(slash + 1);
    // A further "/" (a third piece, or a trailing one) makes the secret fail its length or digit check.
    if (!lowercaseHex(session, 16) || !lowercaseHex(secret, 32))
        return nullptr;
    return std::make_shared<QrPairing>(decoded<8>(session), decoded<16>(secret));
}

QrPairing::QrPairing(const QrChallenge::Session& session, const QrChallenge::Secret& secret)
    : session_(session), secret_(secret) {}

std::optional<Bytes> QrPairing::respond(ByteView request, ByteView token, uint16_t port, ByteView nonce) {
    std::lock_guard guard(lock_);
    // The sizes are checked first because the steps below read at fixed offsets: tag at 0, session
    // at 8, nonce at 16, and at 28 the HMAC of the 28 bytes before it.
    if (closed_ || request.size() != QrChallenge::requestSize || token.size() != 16 || port == 0 ||
        nonce.size() != QrChallenge::nonceSize)
        return std::nullopt;
    if (!std::equal(Finder::qrRequestTag.begin(), Finder::qrRequestTag.end(), request.begin()) ||
        !std::equal(session_.begin(), session_.end(), request.begin() + 8))
        return std::nullopt;
    if (!constantTimeEqual(request.subspan(28), hmacSha256(secret_, {request.subspan(0, 28)})))
        return std::nullopt;

    Bytes out(Finder::qrAnswerTag.begin(), Finder::qrAnswerTag.end());
    append(out, session_);
    // Echoing the request's nonce ties the answer to that one request.
    append(out, request.subspan(16, QrChallenge::nonceSize));
    append(out, nonce);
    Bytes plain(token.begin(), token.end());
    BigEndian::append16(plain, port);
    plain.push_back(0);
    plain.push_back(0);
    // Brought to full size before pointers into it are taken, since growing it later could move
    // the buffer. The first 40 bytes (8 + 8 + 12 + 12) stay readable but are authenticated, the 20
    // bytes of `plain` (16 + 2 + 2) go encrypted to offset 40, and the GCM tag follows at 60.
    out.resize(QrChallenge::answerSize);
    AesGcm box(secret_);
    box.seal(nonce, ByteView(out).subspan(0, 40), {{plain.data(), out.data() + 40, plain.size()}},
             out.data() + 60);
    return out;
}

void QrPairing::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
}

} // namespace tavlo
