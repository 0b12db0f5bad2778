#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/SavedPhone.h"

#include <string>
#include <vector>

namespace tavlo {

// The saved phones, most recently added first and at most SavedPhone::maxCount, kept in the keychain
// item "phones". Keychain failures are silent: the list simply stays as it is. Main thread.
class SavedPhones {
public:
    const std::vector<SavedPhone>& list() const { return list_; }
    bool empty() const { return list_.empty(); }
    bool contains(const Bytes& token) const;
    // The tokens in list order.
    std::vector<Bytes> tokens() const;

    // Reads the stored list; a missing item gives an empty list.
    void load();

    // Renames the phone with this token in place (an empty name renames nothing), or puts a new one
    // at the front, dropping the oldest beyond the limit; then stores the whole list.
    void remember(const Bytes& token, const std::string& name);

    // Removes every entry equal to `phone` and stores the list.
    void remove(const SavedPhone& phone);

    // Replaces the list without storing it (screenshot mode).
    void show(std::vector<SavedPhone> phones) { list_ = std::move(phones); }

private:
    void store() const;

    std::vector<SavedPhone> list_;
};

} // namespace tavlo
