#include "TavloCore/ConfigFile.h"

#include "TavloCore/AtomicFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tavlo {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (blank(text.front()) || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (blank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The text before a comment: "#" or ";" at its start or after a blank.
std::string_view beforeComment(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '#' || text[i] == ';') && (i == 0 || blank(text[i - 1])))
            return text.substr(0, i);
    return text;
}

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x20 && c != '\t'; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

const char* ConfigFile::describe(Problem problem) {
    switch (problem) {
    case Problem::malformedLine:
        return "not a setting (expected key = value)";
    case Problem::unknownKey:
        return "unknown setting";
    case Problem::badValue:
        return "unusable value";
    case Problem::unreadable:
        return "the file cannot be read";
    }
    return "unknown problem";
}

std::string ConfigFile::userPath(std::string_view name) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/tavlo/" + std::string(name);
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/tavlo/" + std::string(name);
    return {};
}

ConfigFile ConfigFile::read(const std::string& path) {
    if (path.empty())
        return parse(path, "");
    auto text = AtomicFile::read(path);
    if (!text) {
        ConfigFile file = parse(path, "");
        if (::access(path.c_str(), F_OK) == 0)
            file.warnings_.push_back({0, Problem::unreadable, {}});
        return file;
    }
    return parse(path, *text);
}

ConfigFile ConfigFile::parse(std::string path, std::string_view text) {
    ConfigFile file;
    file.path_ = std::move(path);
    std::string section;
    int number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';')
            continue;
        Entry entry{section, {}, {}, number};
        if (hasControl(content)) {
            file.warn(entry, Problem::malformedLine);
            continue;
        }
        if (content.front() == '[') {
            size_t close = content.find(']');
            if (close == std::string_view::npos ||
                !trimmed(beforeComment(content.substr(close + 1))).empty()) {
                // Its keys belong to no section anyone reads: none of them changes a setting.
                section.assign(1, '\n');
                file.warn(entry, Problem::malformedLine);
                continue;
            }
            section = std::string(trimmed(content.substr(1, close - 1)));
            continue;
        }
        size_t equals = content.find('=');
        std::string_view key = equals == std::string_view::npos ? "" : trimmed(content.substr(0, equals));
        if (key.empty()) {
            file.warn(entry, Problem::malformedLine);
            continue;
        }
        entry.key = std::string(key);
        std::string_view value = trimmed(content.substr(equals + 1));
        if (!value.empty() && value.front() == '"') {
            size_t close = value.find('"', 1);
            if (close == std::string_view::npos || !trimmed(beforeComment(value.substr(close + 1))).empty()) {
                file.warn(entry, Problem::badValue);
                continue;
            }
            entry.value = std::string(value.substr(1, close - 1));
        } else {
            entry.value = std::string(trimmed(beforeComment(value)));
        }
        file.entries_.push_back(std::move(entry));
    }
    return file;
}

const ConfigFile::Entry* ConfigFile::find(std::string_view section, std::string_view key) const {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
        if (entry->section == section && entry->key == key)
            return &*entry;
    return nullptr;
}

void ConfigFile::warn(const Entry& entry, Problem problem) {
    Warning warning{entry.line, problem, entry.key};
    if (std::find(warnings_.begin(), warnings_.end(), warning) == warnings_.end())
        warnings_.push_back(std::move(warning));
}

std::optional<bool> ConfigFile::flag(std::string_view section, std::string_view key) {
    const Entry* entry = find(section, key);
    if (!entry)
        return std::nullopt;
    std::string value = lower(entry->value);
    if (value == "on" || value == "true" || value == "yes" || value == "1")
        return true;
    if (value == "off" || value == "false" || value == "no" || value == "0")
        return false;
    warn(*entry, Problem::badValue);
    return std::nullopt;
}

std::optional<long> ConfigFile::number(std::string_view section, std::string_view key, long min, long max) {
    const Entry* entry = find(section, key);
    if (!entry)
        return std::nullopt;
    const std::string& value = entry->value;
    char* end = nullptr;
    errno = 0;
    long n =
        value.empty() || !(value[0] >= '0' && value[0] <= '9') ? 0 : std::strtol(value.c_str(), &end, 10);
    if (!end || *end != '\0' || errno != 0 || n < min || n > max) {
        warn(*entry, Problem::badValue);
        return std::nullopt;
    }
    return n;
}

std::optional<std::string> ConfigFile::text(std::string_view section, std::string_view key) const {
    const Entry* entry = find(section, key);
    if (!entry)
        return std::nullopt;
    return entry->value;
}

void ConfigFile::refuse(std::string_view section, std::string_view key) {
    if (const Entry* entry = find(section, key))
        warn(*entry, Problem::badValue);
}

void ConfigFile::allowOnly(std::string_view section, std::initializer_list<std::string_view> known) {
    for (const Entry& entry : entries_)
        if (entry.section == section && std::find(known.begin(), known.end(), entry.key) == known.end())
            warn(entry, Problem::unknownKey);
}

void ConfigFile::allowSections(std::initializer_list<std::string_view> known) {
    for (const Entry& entry : entries_)
        if (entry.section != "\n" && std::find(known.begin(), known.end(), entry.section) == known.end())
            warn(entry, Problem::unknownKey);
}

std::string ConfigFile::warningText(const Warning& warning) const {
    std::string text = path_;
    if (warning.line > 0)
        text.append(":").append(std::to_string(warning.line));
    text += ": ";
    text += describe(warning.problem);
    if (!warning.key.empty())
        text.append(" (").append(warning.key).append(")");
    text += warning.line > 0 ? "; the default is used" : "; the defaults are used";
    return text;
}

void ConfigFile::warnOnce(std::string_view program) const {
    static std::mutex lock;
    static std::set<std::string> said; // guarded by lock
    for (const Warning& warning : warnings_) {
        std::string text = warningText(warning);
        {
            std::lock_guard guard(lock);
            if (!said.insert(text).second)
                continue;
        }
        std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), text.c_str());
    }
}

} // namespace tavlo
