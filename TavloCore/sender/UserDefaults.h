#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// The phone application's settings store: values under string keys that survive restarts. Only strings
// and string arrays are read and written here. A read of a key holding another kind of value gives
// nothing. Implementations are safe to call from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<std::string> string(std::string_view key) = 0;
    virtual std::optional<std::vector<std::string>> stringArray(std::string_view key) = 0;
    virtual void setString(std::string_view key, std::string value) = 0;
    virtual void setStringArray(std::string_view key, std::vector<std::string> value) = 0;
    virtual void remove(std::string_view key) = 0;
};

} // namespace tavlo
