/*
 * Converts identifiers between 16 bytes and their 36-character text, two digits to a byte with the
 * high half first.
 */
#include "camera-extension/Uuid.h"

#include "TavloCore/Crypto/Hex.h"

namespace tavlo {

namespace {

bool dashAt(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length leaves 32 digits beside the 4 dashes, so i + 1 stays inside the text and
    // out ends at 16.
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        if (dashAt(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int high = Hex::digitValue(text[i]), low = Hex::digitValue(text[i + 1]);
        if (high < 0 || low < 0 || dashAt(i + 1))
            return std::nullopt;
        // For example, "3F" gives 3 << 4 | 15, which is 63.
        uuid.bytes[out++] = uint8_t(high << 4 | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::text() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes 4, 6, 8 and 10 follow 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

} // namespace tavlo
