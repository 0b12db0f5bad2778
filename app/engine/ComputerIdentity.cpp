#include "app/engine/ComputerIdentity.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/pairing/Keychain.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace tavlo::ComputerIdentity {

namespace {

// The value of PRETTY_HOSTNAME in a machine-info file: shell-style KEY=VALUE lines, the value perhaps
// quoted with simple backslash escapes.
std::string prettyHostname(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    const std::string key = "PRETTY_HOSTNAME=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            char quote = value.front();
            std::string unquoted;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted.push_back(value[i]);
            }
            value = unquoted;
        }
        return value;
    }
    return {};
}

} // namespace

Bytes loadOrCreateIdentifier() {
    if (auto saved = Keychain::load(Keychain::computerIdAccount); saved && saved->size() == identifierSize)
        return *saved;
    Bytes identifier = randomBytes(identifierSize);
    Keychain::save(identifier, Keychain::computerIdAccount);
    return identifier;
}

std::string computerName(const std::string& machineInfoPath) {
    std::string name = prettyHostname(machineInfoPath);
    if (name.empty()) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            name = host;
    }
    return name.empty() ? "Mac" : name;
}

} // namespace tavlo::ComputerIdentity
