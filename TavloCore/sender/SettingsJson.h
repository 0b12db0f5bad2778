#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavlo {

// The settings file's format: one JSON object (RFC 8259) whose members the phone reads as strings or
// arrays of strings. Members of any other kind are kept as their JSON text, so that a file written by
// a newer version survives this one. Both directions check everything and never raise: a document that
// is not a valid object gives nothing.
namespace SettingsJson {

// A member that is neither a string nor an array of strings: its JSON text as it was read.
struct Raw {
    std::string json;
    bool operator==(const Raw&) const = default;
};
using Value = std::variant<std::string, std::vector<std::string>, Raw>;
using Values = std::map<std::string, Value, std::less<>>;

// One member per line, keys in order; strings and keys as valid UTF-8 (invalid sequences replaced).
std::string serialize(const Values& values);

// The members of a document that is one JSON object; the last of repeated keys wins. Nesting is
// limited, so that a hostile file cannot exhaust the stack.
std::optional<Values> parse(std::string_view document);

} // namespace SettingsJson

} // namespace tavlo
