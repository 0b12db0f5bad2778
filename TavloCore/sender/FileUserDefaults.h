#pragma once

#include "TavloCore/sender/SettingsJson.h"
#include "TavloCore/sender/UserDefaults.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavlo {

// User defaults in one JSON object file, by default $XDG_CONFIG_HOME/tavlo/settings.json. The file is
// read once; every change is written through atomically (AtomicFile), so a crash or a failed write
// leaves the previous file whole. A change that changes nothing writes nothing. A file that cannot be
// read whole is moved aside, never written over: its owner learns so from `damaged()` and decides what
// the lost values mean.
// Values of kinds this store does not use (numbers, objects...) are kept as they were written.
class FileUserDefaults : public UserDefaults {
public:
    // A value as kept in memory: a string, an array of strings, or the JSON text of anything else.
    using Raw = SettingsJson::Raw;
    using Value = SettingsJson::Value;
    using Values = SettingsJson::Values;

    // The settings file of this user: under $XDG_CONFIG_HOME when it is an absolute path, else under
    // $HOME/.config. Empty when neither is known.
    static std::string standardPath();

    // Reads `path` if it exists. An unreadable or malformed file counts as empty and is renamed to
    // `path`.damaged-<time stamp>; when even that fails, nothing is written to `path` in this run.
    explicit FileUserDefaults(std::string path = standardPath());

    // Whether the file was there but could not be read whole, and where it was kept.
    bool damaged() const;
    std::optional<std::string> keptAside() const;

    std::optional<std::string> string(std::string_view key) override;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) override;
    void setString(std::string_view key, std::string value) override;
    void setStringArray(std::string_view key, std::vector<std::string> value) override;
    void remove(std::string_view key) override;

    // Whether the last write reached the file (true before any write).
    bool lastWriteSucceeded();

    // The JSON document of `values`, and the values of a document (nothing when it is not a JSON object).
    static std::string serialize(const Values& values);
    static std::optional<Values> parse(std::string_view document);

    const std::string& path() const { return path_; }

private:
    void set(std::string_view key, Value value);
    void write(); // lock_ held
    void setAside();

    const std::string path_;
    bool damaged_ = false;             // set before the store is shared, then only read
    std::optional<std::string> aside_; // likewise
    bool writable_ = true;             // likewise
    std::mutex lock_;
    Values values_;         // guarded by lock_
    bool lastWrite_ = true; // guarded by lock_
};

} // namespace tavlo
