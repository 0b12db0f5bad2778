#include "phone/PhoneToken.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/pairing/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tavlo::PhoneToken {

namespace {

std::string configDirectory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config";
}

std::optional<Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() != size)
        return std::nullopt;
    return data;
}

bool writeFile(const std::string& path, const Bytes& token) {
    std::string directory = path.substr(0, path.rfind('/'));
    ::mkdir(configDirectory().c_str(), 0700);
    ::mkdir(directory.c_str(), 0700);
    std::string temporary = path + ".new";
    // Created 0600 from the start: the token is never readable by others, not even for a moment.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, token.data(), token.size()) == ssize_t(token.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

std::string fallbackPath() {
    return configDirectory() + "/tavlo-phone/token";
}

Bytes loadOrCreate(std::string& where) {
    Keychain::Read saved = Keychain::read(account);
    if (saved.lookup == Keychain::Lookup::found && saved.data.size() == size) {
        where = "the Secret Service";
        return saved.data;
    }
    std::string path = fallbackPath();
    if (auto kept = readFile(path)) {
        where = path;
        return *kept;
    }
    Bytes token = randomBytes(size);
    // A Secret Service that could not be read may hold the token paired computers know: the new one
    // never goes over it, only into the file, which the keychain's token outranks once it answers.
    if (saved.lookup != Keychain::Lookup::unavailable && Keychain::save(token, account)) {
        where = "the Secret Service";
    } else if (writeFile(path, token)) {
        where = path;
    } else {
        where = "nowhere (it will change on the next run)";
    }
    return token;
}

} // namespace tavlo::PhoneToken
