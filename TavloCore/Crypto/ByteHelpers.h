#pragma once

#include "TavloCore/Bytes.h"

#include <string_view>

namespace tavlo {

// `count` bytes from the system's secure generator. Stops the program with "The system random generator
// failed" when the generator reports an error: nothing in the system can work without it.
Bytes randomBytes(size_t count);

// The UTF-8 bytes of a text (one byte per character for the ASCII labels it is used on).
Bytes ascii(std::string_view text);

// Equality whose running time depends only on the lengths, never on where the inputs differ.
// Used for every comparison of proofs and authentication values.
bool constantTimeEqual(ByteView a, ByteView b);

} // namespace tavlo
