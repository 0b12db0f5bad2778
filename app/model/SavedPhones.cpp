#include "app/model/SavedPhones.h"

#include "TavloCore/pairing/Keychain.h"

#include <algorithm>

namespace tavlo {

bool SavedPhones::contains(const Bytes& token) const {
    return std::any_of(list_.begin(), list_.end(), [&](const SavedPhone& p) { return p.token == token; });
}

std::vector<Bytes> SavedPhones::tokens() const {
    std::vector<Bytes> tokens;
    for (const SavedPhone& phone : list_)
        tokens.push_back(phone.token);
    return tokens;
}

void SavedPhones::load() {
    if (auto blob = Keychain::load(Keychain::phonesAccount))
        list_ = SavedPhone::decode(*blob);
}

void SavedPhones::remember(const Bytes& token, const std::string& name) {
    auto same =
        std::find_if(list_.begin(), list_.end(), [&](const SavedPhone& p) { return p.token == token; });
    if (same != list_.end()) {
        if (!name.empty())
            same->name = name;
    } else {
        list_.insert(list_.begin(), SavedPhone{token, name});
        if (list_.size() > SavedPhone::maxCount)
            list_.pop_back();
    }
    store();
}

void SavedPhones::remove(const SavedPhone& phone) {
    std::erase(list_, phone);
    store();
}

void SavedPhones::store() const {
    // The outcome is not reported: a failed save leaves the store as it was.
    Keychain::save(SavedPhone::encode(list_), Keychain::phonesAccount);
}

} // namespace tavlo
