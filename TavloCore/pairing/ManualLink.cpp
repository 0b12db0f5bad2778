/*
 * Turns a copied connection link into address, port and token, and writes such a link. Parsing
 * narrows the text step by step: prefix, then the two halves around the slash, then address and
 * port around the colon. The converted values are checked together at the end, so a caller gets a
 * complete link or nothing.
 */
#include "TavloCore/pairing/ManualLink.h"

#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/pairing/Utf8.h"

#include <vector>

namespace tavlo {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
        size_t at = text.find(separator, from);
        std::string_view piece =
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (keepEmpty || !piece.empty())
            pieces.push_back(piece);
        if (at == std::string_view::npos)
            return pieces;
        // May equal text.size() after a trailing separator; substr then gives an empty piece, so
        // "a/" splits into "a" and "" when empty pieces are kept.
        from = at + 1;
    }
}

std::optional<uint16_t> portNumber(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint32_t(c - '0');
        // Tested at each digit so that `value` cannot overflow however long the input is: it never
        // exceeds 65535 * 10 + 9 here.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return uint16_t(value);
}

} // namespace

std::optional<ManualLink> ManualLink::parse(std::string_view text) {
    text = Utf8::trimmed(text);
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    auto pieces = split(text, '/', true);
    // Empty pieces count here, so a trailing slash makes three and the link is refused.
    if (pieces.size() != 2)
        return std::nullopt;
    // Empty pieces are dropped here, so a doubled colon is tolerated and a missing one is not.
    auto address = split(pieces[0], ':', false);
    if (address.size() != 2)
        return std::nullopt;
    auto ip = ipv4(address[0]);
    auto number = portNumber(address[1]);
    auto token = Hex::decode(pieces[1]);
    if (!ip || !number || !token || token->size() != 16)
        return std::nullopt;
    return ManualLink{*ip, *number, *token};
}

std::string ManualLink::text(uint32_t ip, uint16_t port, ByteView token) {
    return std::string(prefix) + ipv4Text(ip) + ":" + std::to_string(port) + "/" + Hex::encode(token);
}

} // namespace tavlo
