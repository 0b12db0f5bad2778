#pragma once

#include <optional>
#include <string>

namespace tavlo {

// Which packages this computer's apt can install, asked of apt itself (`apt-cache show`): a fix
// that names a package must name one that exists here.
class PackageIndex {
public:
    static constexpr double askSeconds = 10;

    // `aptCache`: the program to ask (found on PATH when it has no slash); empty: never asks.
    explicit PackageIndex(std::string aptCache) : aptCache_(std::move(aptCache)) {}

    // Whether apt knows `package`; none when apt cannot be asked (not there, or no answer in time).
    std::optional<bool> has(const std::string& package) const;

private:
    std::string aptCache_;
};

} // namespace tavlo
