#include "app/engine/ComputerIdentity.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Thread.h"
#include "TavloCore/pairing/Keychain.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

Bytes loadOrCreateIdentifier(double waitSeconds) {
    struct Lookup {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;          // guarded by lock
        std::optional<Bytes> saved; // guarded by lock; a valid identity from the keychain
    };
    auto lookup = std::make_shared<Lookup>();
    const Bytes fresh = randomBytes(identifierSize);
    // Detached: a keychain that does not answer holds it for the bus's own time-out, and the save
    // after it must land even when nobody waits any more.
    std::thread([lookup, fresh] {
        nameCurrentThread("tavlo-identity");
        Keychain::Read read = Keychain::read(Keychain::computerIdAccount);
        std::optional<Bytes> saved;
        if (read.lookup == Keychain::Lookup::found && read.data.size() == identifierSize)
            saved = std::move(read.data);
        {
            std::lock_guard guard(lookup->lock);
            lookup->done = true;
            lookup->saved = saved;
        }
        lookup->answered.notify_all();
        // The bytes this run uses unless the keychain gave its own in time, which then stays. They
        // are saved only where the store answered that it holds no valid identity: a store that
        // could not be read may hold one, and then the new bytes last for this run only.
        bool free = read.lookup == Keychain::Lookup::missing;
        if (!saved && read.lookup == Keychain::Lookup::found) {
            // An item of another size is kept under an account of its own before the new bytes may
            // take its place; when the keychain does not take it, it stays where it is.
            auto aside = Keychain::keepAside(read.data, Keychain::computerIdAccount);
            free = aside.has_value();
            if (aside)
                std::fprintf(stderr,
                             "tavlo: this computer's identity could not be read whole; the keychain "
                             "keeps it as \"%s\"\n",
                             aside->c_str());
        }
        if (!saved && free)
            Keychain::save(fresh, Keychain::computerIdAccount);
    }).detach();
    std::unique_lock guard(lookup->lock);
    lookup->answered.wait_for(guard, std::chrono::duration<double>(waitSeconds),
                              [&] { return lookup->done; });
    return lookup->done && lookup->saved ? *lookup->saved : fresh;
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
