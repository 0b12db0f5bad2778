#pragma once

#include "TavloCore/Bytes.h"

#include <string>

namespace tavlo {

// Who this computer is towards phones: an 8-byte identifier kept in the keychain, and its name.
namespace ComputerIdentity {

inline constexpr size_t identifierSize = 8;

// How long the engine's making waits for the keychain's answer.
inline constexpr double keychainWaitSeconds = 3;

// The keychain item "computerId" when it holds exactly 8 bytes; otherwise 8 new random bytes, saved
// there in the background (a failed save is ignored: the identity then lasts for this run), once an
// item of another size is kept under an account of its own (Keychain::keepAside). A
// keychain that has not answered within `waitSeconds` also gives new random bytes for this run; they
// are saved once it answers that it has none, so a saved identity is never replaced.
Bytes loadOrCreateIdentifier(double waitSeconds = keychainWaitSeconds);

// The machine's pretty hostname (PRETTY_HOSTNAME in `machineInfoPath`), else its host name, else "Mac".
std::string computerName(const std::string& machineInfoPath = "/etc/machine-info");

} // namespace ComputerIdentity

} // namespace tavlo
