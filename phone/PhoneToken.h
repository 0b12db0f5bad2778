#pragma once

#include "TavloCore/Bytes.h"

#include <optional>
#include <string>

namespace tavlo {

// The phone's 16-byte pairing token, kept across runs so that paired computers find it again. It lives
// in the Secret Service when the session has one; otherwise in a file that only its user can read, the
// way daemons keep their keys. A stored token that cannot be read whole is kept aside, never written
// over; a new token then means that every computer pairs again.
namespace PhoneToken {

inline constexpr size_t size = 16;
inline constexpr const char* account = "phoneToken";

struct Loaded {
    Bytes token;
    std::string where; // which store holds it
    // A damaged token was found and kept here (a file, or an account of the Secret Service): the
    // token is new.
    std::optional<std::string> keptAside;
    // The Secret Service may still hold a token that was renewed while it could not be reached: the
    // caller keeps this fact and passes it back at the next start as `keychainStale`.
    bool keychainStale = false;
};

// The saved token, or a new one that is then saved.
// With `renew`, a new token replaces the saved one everywhere it is kept: the phone's record of which
// computers the user removed was lost, and only a token none of them knows keeps them out.
// With `keychainStale`, the token of the file is the current one and replaces that of the Secret
// Service as soon as it answers.
Loaded load(bool renew = false, bool keychainStale = false);

// The fallback file: $XDG_CONFIG_HOME/tavlo-phone/token (or ~/.config/...).
std::string fallbackPath();

} // namespace PhoneToken

} // namespace tavlo
