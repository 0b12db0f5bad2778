#include "phone/PhoneToken.h"

#include "TavloCore/AtomicFile.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/pairing/Keychain.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavlo::PhoneToken {

namespace {

constexpr const char* secretService = "the Secret Service";

std::string configDirectory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config";
}

void keptAt(Loaded& loaded, const std::string& where) {
    loaded.keptAside = loaded.keptAside ? *loaded.keptAside + " and " + where : where;
}

// The file's token. A file of any other size is damage and is moved aside (a folder that refuses the
// rename refuses the new token's temporary too, so it is never written over).
std::optional<Bytes> readFile(const std::string& path, Loaded& loaded) {
    auto text = AtomicFile::read(path);
    if (text && text->size() == size)
        return Bytes(text->begin(), text->end());
    if (text || ::access(path.c_str(), F_OK) == 0)
        keptAt(loaded, AtomicFile::moveAside(path).value_or(path));
    return std::nullopt;
}

bool writeFile(const std::string& path, const Bytes& token) {
    return !AtomicFile::write(path, std::string(token.begin(), token.end()), 0600);
}

// A new token in the Secret Service when it answers, else in the file; an old token in the other
// store never outlives it.
Loaded renewed() {
    Loaded loaded;
    loaded.token = randomBytes(size);
    const std::string path = fallbackPath();
    Keychain::Read saved = Keychain::read(account);
    if (saved.lookup != Keychain::Lookup::unavailable && Keychain::save(loaded.token, account)) {
        loaded.where = secretService;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && !writeFile(path, loaded.token))
            loaded.where += " (an older token stays in " + path + ")";
        return loaded;
    }
    loaded.keychainStale = true;
    loaded.where = writeFile(path, loaded.token) ? path : "nowhere (it will change on the next run)";
    return loaded;
}

} // namespace

std::string fallbackPath() {
    return configDirectory() + "/tavlo-phone/token";
}

Loaded load(bool renew, bool keychainStale) {
    if (renew)
        return renewed();
    const std::string path = fallbackPath();
    Loaded loaded;
    if (keychainStale) {
        auto current = readFile(path, loaded);
        if (!current)
            return renewed();
        loaded.token = *current;
        loaded.where = path;
        Keychain::Read saved = Keychain::read(account);
        loaded.keychainStale =
            saved.lookup == Keychain::Lookup::unavailable || !Keychain::save(loaded.token, account);
        return loaded;
    }
    Keychain::Read saved = Keychain::read(account);
    bool keychainFree = saved.lookup == Keychain::Lookup::missing;
    if (saved.lookup == Keychain::Lookup::found) {
        if (saved.data.size() == size) {
            loaded.token = std::move(saved.data);
            loaded.where = secretService;
            return loaded;
        }
        // The damaged item is kept under another account before a token may take its place.
        auto aside = Keychain::keepAside(saved.data, account);
        keychainFree = aside.has_value();
        keptAt(loaded, aside.value_or(secretService));
    }
    if (auto kept = readFile(path, loaded)) {
        loaded.token = *kept;
        loaded.where = path;
        // The file's token replaces a damaged item that was kept aside, which would otherwise be
        // found again at every start.
        if (keychainFree && saved.lookup == Keychain::Lookup::found && Keychain::save(loaded.token, account))
            loaded.where = secretService;
        return loaded;
    }
    loaded.token = randomBytes(size);
    // A Secret Service that could not be read may hold the token paired computers know: the new one
    // never goes over it, only into the file, which the keychain's token outranks once it answers.
    if (keychainFree && Keychain::save(loaded.token, account)) {
        loaded.where = secretService;
    } else if (writeFile(path, loaded.token)) {
        loaded.where = path;
    } else {
        loaded.where = "nowhere (it will change on the next run)";
    }
    return loaded;
}

} // namespace tavlo::PhoneToken
