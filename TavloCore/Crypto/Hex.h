#pragma once

#include "TavloCore/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::Hex {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int digitValue(char c);

// Two lowercase digits per byte, most significant first.
std::string encode(ByteView bytes);

// The bytes of a text of hexadecimal digits (either case); nothing when the length is odd or any
// character is not a digit. The empty text gives an empty array.
std::optional<Bytes> decode(std::string_view text);

} // namespace tavlo::Hex
