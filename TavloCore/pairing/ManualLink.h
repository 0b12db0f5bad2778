#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/WireTag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The connection link that a phone offers for copying: "tvl://" + address + ":" + port + "/" + 32
// hexadecimal digits of the pairing token, all in the clear.
struct ManualLink {
    static constexpr WireTag prefix{"tvl://"};

    uint32_t ip = 0;
    uint16_t port = 0;
    Bytes token; // 16 bytes

    // The link in `text` (white space around it is ignored); nothing for any other text.
    static std::optional<ManualLink> parse(std::string_view text);

    static std::string text(uint32_t ip, uint16_t port, ByteView token);

    bool operator==(const ManualLink&) const = default;
};

} // namespace tavlo
