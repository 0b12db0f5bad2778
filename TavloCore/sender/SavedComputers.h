#pragma once

#include "TavloCore/WireTag.h"
#include "TavloCore/sender/Computer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

class UserDefaults;

// The phone's list of computers that looked for it, most recently used first, and the set of computers
// the user removed (which the phone no longer answers). Kept in the user defaults: "computers" holds
// "id<TAB>name<LF>" per computer, "removedComputers" an array of identifiers. Every operation reads the
// store, changes it and writes it back under the lock, so the responder thread and the interface may
// call concurrently.
class SavedComputers {
public:
    static constexpr size_t maxCount = 8;
    static constexpr WireTag listKey{"computers"};
    static constexpr WireTag removedKey{"removedComputers"};
    static constexpr WireTag unnamed{"Computer"};

    explicit SavedComputers(std::shared_ptr<UserDefaults> defaults);

    std::vector<Computer> list();
    bool removed(std::string_view id);
    bool anyRemoved();

    // A computer sent a valid find request: a new one goes to the front, a known one keeps its place
    // and takes the new name. Removed computers are not recorded.
    void saw(std::string_view id, std::string_view name);

    // Moves a known computer to the front.
    void used(std::string_view id);

    // Drops the computer from the list and adds it to the removed set.
    void remove(std::string_view id);

    void forgiveRemoved();
    void clear();

    static std::string encode(const std::vector<Computer>& computers);
    static std::vector<Computer> decode(const std::optional<std::string>& text);

    // The list after recording (id, name): an existing entry is renamed in place, or moved to the front
    // with `toFront`; a new one goes to the front and the list keeps at most maxCount. The name is
    // clipped; an empty one becomes "Computer".
    static std::vector<Computer> remember(std::vector<Computer> computers, std::string_view id,
                                          std::string_view name, bool toFront);

private:
    std::vector<std::string> removedSet(); // lock_ held

    std::mutex lock_;
    const std::shared_ptr<UserDefaults> defaults_; // its own lock nests inside lock_
};

} // namespace tavlo
