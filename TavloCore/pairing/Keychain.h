#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"

#include <optional>
#include <string_view>

namespace tavlo {

// The user's secret store (the Secret Service of the desktop session), holding binary items of the
// service "com.brindle.tavlo", one per account name. There is no fallback store: without a Secret
// Service nothing loads and nothing saves. Calls block on the session bus; failures are silent.
namespace Keychain {

inline constexpr WireTag service{"com.brindle.tavlo"};
inline constexpr WireTag phonesAccount{"phones"};         // the saved-phones blob
inline constexpr WireTag computerIdAccount{"computerId"}; // this computer's 8-byte identity

// The item's data, or nothing when it is missing or the store cannot be reached.
std::optional<Bytes> load(std::string_view account);

// Replaces the item (delete, then add); whether the add succeeded.
bool save(ByteView data, std::string_view account);

// Removes the item, if any.
void deleteItem(std::string_view account);

} // namespace Keychain

} // namespace tavlo
