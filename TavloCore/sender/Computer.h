#pragma once

#include <string>

namespace tavlo {

// A computer that looked for the phone.
struct Computer {
    std::string id; // 16 lowercase hexadecimal digits of its 8-byte identity, as find requests carry it
    std::string name;

    bool operator==(const Computer&) const = default;
};

} // namespace tavlo
