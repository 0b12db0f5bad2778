#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// A 128-bit identifier in its usual text form, 8-4-4-4-12 hexadecimal digits.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const; // upper case, as the fixed identifiers are written

    bool operator==(const Uuid&) const = default;
};

} // namespace tavlo
