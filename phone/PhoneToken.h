#pragma once

#include "TavloCore/Bytes.h"

#include <string>

namespace tavlo {

// The phone's 16-byte pairing token, kept across runs so that paired computers find it again. It lives
// in the Secret Service when the session has one; otherwise in a file that only its user can read, the
// way daemons keep their keys.
namespace PhoneToken {

inline constexpr size_t size = 16;
inline constexpr const char* account = "phoneToken";

// The saved token, or a new one that is then saved. `where` tells which store holds it.
Bytes loadOrCreate(std::string& where);

// The fallback file: $XDG_CONFIG_HOME/tavlo-phone/token (or ~/.config/...).
std::string fallbackPath();

} // namespace PhoneToken

} // namespace tavlo
