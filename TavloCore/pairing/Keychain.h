#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The user's secret store (the Secret Service of the desktop session), holding binary items of the
// service "com.brindle.tavlo", one per account name. There is no fallback store: without a Secret
// Service nothing loads and nothing saves. Calls block on the session bus; failures are silent.
namespace Keychain {

inline constexpr WireTag service{"com.brindle.tavlo"};
inline constexpr WireTag phonesAccount{"phones"};         // the saved-phones blob
inline constexpr WireTag computerIdAccount{"computerId"}; // this computer's 8-byte identity

// What a read found. `missing` is the store's own answer that no such item exists; `unavailable`
// means it gave no answer (no Secret Service, an error, a time-out), so the item may well exist.
enum class Lookup : uint8_t { found, missing, unavailable };

struct Read {
    Lookup lookup = Lookup::unavailable;
    Bytes data; // the item's data when found
};

// Reads the item, telling a missing one from a store that cannot be reached: a caller that would
// make and save a new value saves it only over a missing item.
Read read(std::string_view account);

// The item's data, or nothing when it is missing or the store cannot be reached.
std::optional<Bytes> load(std::string_view account);

// Replaces the item (delete, then add); whether the add succeeded.
bool save(ByteView data, std::string_view account);

// Removes the item, if any.
void deleteItem(std::string_view account);

// Keeps the data of an item that could not be read whole under the account
// `account`.damaged-<time stamp>, so that a new value may take the item's place without losing it. The
// account it was kept under, or nothing when the store did not take it (then the item must stay).
std::optional<std::string> keepAside(ByteView data, std::string_view account);

} // namespace Keychain

} // namespace tavlo
