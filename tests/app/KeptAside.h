#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/Keychain.h"

#include <ctime>
#include <optional>
#include <string>

namespace tavlo::test {

// The data kept aside for `account` by a step that began at `since` (Unix seconds), removed from the
// keychain so that the next case finds its own: the account is named after the second it happened
// in, which may have ticked on meanwhile.
inline std::optional<Bytes> takeKeptAside(const std::string& account, std::time_t since) {
    for (std::time_t at = since; at <= std::time(nullptr); ++at) {
        std::tm utc{};
        gmtime_r(&at, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        std::string aside = account + ".damaged-" + stamp;
        if (auto data = Keychain::load(aside)) {
            Keychain::deleteItem(aside);
            return data;
        }
    }
    return std::nullopt;
}

} // namespace tavlo::test
