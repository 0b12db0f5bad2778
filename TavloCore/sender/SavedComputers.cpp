#include "TavloCore/sender/SavedComputers.h"

#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/sender/UserDefaults.h"

#include <algorithm>

namespace tavlo {

SavedComputers::SavedComputers(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

std::vector<std::string> SavedComputers::removedSet() {
    return defaults_->stringArray(removedKey).value_or(std::vector<std::string>());
}

std::vector<Computer> SavedComputers::list() {
    std::lock_guard guard(lock_);
    return decode(defaults_->string(listKey));
}

bool SavedComputers::removed(std::string_view id) {
    std::lock_guard guard(lock_);
    auto set = removedSet();
    return std::find(set.begin(), set.end(), id) != set.end();
}

bool SavedComputers::anyRemoved() {
    std::lock_guard guard(lock_);
    return !removedSet().empty();
}

void SavedComputers::saw(std::string_view id, std::string_view name) {
    std::lock_guard guard(lock_);
    auto set = removedSet();
    if (std::find(set.begin(), set.end(), id) != set.end())
        return;
    defaults_->setString(listKey, encode(remember(decode(defaults_->string(listKey)), id, name, false)));
}

void SavedComputers::used(std::string_view id) {
    std::lock_guard guard(lock_);
    auto computers = decode(defaults_->string(listKey));
    auto known =
        std::find_if(computers.begin(), computers.end(), [&](const Computer& c) { return c.id == id; });
    if (known == computers.end())
        return;
    std::string name = known->name;
    defaults_->setString(listKey, encode(remember(std::move(computers), id, name, true)));
}

void SavedComputers::remove(std::string_view id) {
    std::lock_guard guard(lock_);
    auto computers = decode(defaults_->string(listKey));
    std::erase_if(computers, [&](const Computer& c) { return c.id == id; });
    defaults_->setString(listKey, encode(computers));
    auto set = removedSet();
    if (std::find(set.begin(), set.end(), id) == set.end())
        set.emplace_back(id);
    defaults_->setStringArray(removedKey, std::move(set));
}

void SavedComputers::forgiveRemoved() {
    std::lock_guard guard(lock_);
    defaults_->remove(removedKey);
}

void SavedComputers::clear() {
    std::lock_guard guard(lock_);
    defaults_->remove(listKey);
    defaults_->remove(removedKey);
}

std::string SavedComputers::encode(const std::vector<Computer>& computers) {
    std::string out;
    for (const Computer& c : computers)
        out += c.id + "\t" + c.name + "\n";
    return out;
}

std::vector<Computer> SavedComputers::decode(const std::optional<std::string>& text) {
    std::vector<Computer> out;
    if (!text)
        return out;
    std::string_view rest = *text;
    while (!rest.empty() && out.size() < maxCount) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos || tab != 16)
            continue;
        out.push_back({std::string(line.substr(0, tab)), clipName(line.substr(tab + 1))});
    }
    return out;
}

std::vector<Computer> SavedComputers::remember(std::vector<Computer> computers, std::string_view id,
                                               std::string_view name, bool toFront) {
    // Clipping drops control characters, which could otherwise break the line format (a line feed in a
    // name would start a forged entry).
    std::string clipped = clipName(name);
    Computer entry{std::string(id), clipped.empty() ? std::string(unnamed) : std::move(clipped)};
    auto known =
        std::find_if(computers.begin(), computers.end(), [&](const Computer& c) { return c.id == id; });
    if (known != computers.end()) {
        if (toFront) {
            computers.erase(known);
            computers.insert(computers.begin(), std::move(entry));
        } else {
            *known = std::move(entry);
        }
        return computers;
    }
    computers.insert(computers.begin(), std::move(entry));
    if (computers.size() > maxCount)
        computers.resize(maxCount);
    return computers;
}

} // namespace tavlo
