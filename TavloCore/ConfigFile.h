#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// A settings file that people write by hand: "key = value" lines, "[section]" headers, and comments
// from "#" or ";" at the start of a line or after a blank, so that "enabled=false   # never listens"
// reads as false. A value in double quotes is taken as written between them, "#" and all. A line that
// cannot be used is warned about and leaves its setting at the default; the rest of the file counts.
class ConfigFile {
public:
    enum class Problem : uint8_t { malformedLine, unknownKey, badValue, unreadable };
    static const char* describe(Problem problem);

    struct Warning {
        int line = 0; // 0 for the whole file
        Problem problem = Problem::malformedLine;
        std::string key;
        bool operator==(const Warning&) const = default;
    };

    // `name` in the user's configuration folder: $XDG_CONFIG_HOME/tavlo when that is absolute, else
    // $HOME/.config/tavlo. Empty when neither is known.
    static std::string userPath(std::string_view name);

    // Reads `path`; a missing file (or an empty path) is an empty file.
    static ConfigFile read(const std::string& path);
    static ConfigFile parse(std::string path, std::string_view text);

    // The last value of `key` under `section` ("" before any header). A value of the wrong form is
    // warned about and gives nothing, so that the caller keeps its default.
    std::optional<bool> flag(std::string_view section, std::string_view key);
    std::optional<long> number(std::string_view section, std::string_view key, long min, long max);
    std::optional<std::string> text(std::string_view section, std::string_view key) const;
    // A value the caller checked itself and cannot use.
    void refuse(std::string_view section, std::string_view key);
    // Every key of `section` that is none of `known` is warned about.
    void allowOnly(std::string_view section, std::initializer_list<std::string_view> known);
    // Every key under a section that is none of `known` is warned about.
    void allowSections(std::initializer_list<std::string_view> known);

    const std::string& path() const { return path_; }
    const std::vector<Warning>& warnings() const { return warnings_; }
    // "path:line: problem (key); the default is used"
    std::string warningText(const Warning& warning) const;
    // Prints each warning on standard error, each at most once in this process however often the file
    // is read.
    void warnOnce(std::string_view program) const;

private:
    struct Entry {
        std::string section, key, value;
        int line;
    };
    const Entry* find(std::string_view section, std::string_view key) const;
    void warn(const Entry& entry, Problem problem);

    std::string path_;
    std::vector<Entry> entries_;
    std::vector<Warning> warnings_;
};

} // namespace tavlo
