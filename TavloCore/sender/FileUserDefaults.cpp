/*
 * Keeps settings in a map and mirrors them to one JSON file. The constructor reads the file once;
 * getters then answer from the map, while setters change it under the lock and rewrite the whole
 * file before they return. A failed write leaves the new value in memory and shows only in
 * lastWriteSucceeded().
 */
#include "TavloCore/sender/FileUserDefaults.h"

#include "TavloCore/AtomicFile.h"
#include "TavloCore/sender/SettingsJson.h"

#include <unistd.h>

#include <cstdlib>

namespace tavlo {

std::string FileUserDefaults::standardPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is passed over, and so is an empty one, whose first character is the
    // terminator.
    if (config && config[0] == '/')
        return std::string(config) + "/tavlo/settings.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/tavlo/settings.json";
    return "";
}

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
    // Without a path the store lives in memory alone, and write() records each change as not
    // written.
    if (path_.empty())
        return;
    auto text = AtomicFile::read(path_);
    if (!text) {
        // Missing is a first run; present but unreadable is damage, kept like a malformed file.
        if (::access(path_.c_str(), F_OK) == 0)
            setAside();
        return;
    }
    if (auto values = parse(*text))
        values_ = std::move(*values);
    else
        setAside();
}

void FileUserDefaults::setAside() {
    damaged_ = true;
    // The next write would go over the only copy of what the file held: it moves out of the way first.
    aside_ = AtomicFile::moveAside(path_);
    if (!aside_)
        writable_ = false;
}

std::optional<std::string> FileUserDefaults::string(std::string_view key) {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    // A value of another kind under this key reads as absent and stays in the map.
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
    // Replaces the old value even when it was of another kind.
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
    // Evaluated from left to right, so no file is touched without a path or after a failed move
    // aside. The result of AtomicFile::write is negated because it stands for an error. Mode 0600
    // lets only the owner read and write the file.
    lastWrite_ = !path_.empty() && writable_ && !AtomicFile::write(path_, serialize(values_), 0600);
}

bool FileUserDefaults::damaged() const {
    return damaged_;
}

std::optional<std::string> FileUserDefaults::keptAside() const {
    return aside_;
}

} // namespace tavlo
