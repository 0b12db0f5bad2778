#include "TavloCore/sender/FileUserDefaults.h"

#include "TavloCore/sender/SettingsJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavlo {

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return out;
}

} // namespace

std::string FileUserDefaults::standardPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/tavlo/settings.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/tavlo/settings.json";
    return "";
}

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
    if (auto text = readFile(path_))
        values_ = parse(*text).value_or(Values());
}

std::optional<std::string> FileUserDefaults::string(std::string_view key) {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    if (auto* s = std::get_if<std::string>(&found->second))
        return *s;
    return std::nullopt;
}

std::optional<std::vector<std::string>> FileUserDefaults::stringArray(std::string_view key) {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    if (auto* a = std::get_if<std::vector<std::string>>(&found->second))
        return *a;
    return std::nullopt;
}

void FileUserDefaults::setString(std::string_view key, std::string value) {
    set(key, Value(std::move(value)));
}

void FileUserDefaults::setStringArray(std::string_view key, std::vector<std::string> value) {
    set(key, Value(std::move(value)));
}

void FileUserDefaults::set(std::string_view key, Value value) {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    // The same value again (every find request records its computer) costs no rename and no fsync.
    if (found != values_.end() && found->second == value)
        return;
    values_.insert_or_assign(std::string(key), std::move(value));
    write();
}

void FileUserDefaults::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return;
    values_.erase(found);
    write();
}

bool FileUserDefaults::lastWriteSucceeded() {
    std::lock_guard guard(lock_);
    return lastWrite_;
}

std::string FileUserDefaults::serialize(const Values& values) {
    return SettingsJson::serialize(values);
}

std::optional<FileUserDefaults::Values> FileUserDefaults::parse(std::string_view document) {
    return SettingsJson::parse(document);
}

void FileUserDefaults::write() {
    lastWrite_ = false;
    if (path_.empty())
        return;
    std::filesystem::path file(path_);
    std::filesystem::path folder = file.parent_path();
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);

    std::string temporary = path_ + ".tmp-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    // The new contents reach the disk before the name points at them; until the rename, readers and a
    // crash see only the previous file.
    bool ok = writeAll(fd, serialize(values_)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    lastWrite_ = true;
}

} // namespace tavlo
