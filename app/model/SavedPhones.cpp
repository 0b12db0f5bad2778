#include "app/model/SavedPhones.h"

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/pairing/Keychain.h"
#include "app/model/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace tavlo {

SavedPhones::SavedPhones()
    : main_(std::make_shared<MainQueue>(&context_)), io_(std::make_shared<DispatchQueue>("tavlo-keychain")) {}

SavedPhones::~SavedPhones() {
    main_->close();
    // Writes queued just before the end are let through; a keychain that does not answer is left
    // behind: its queue ends on its own thread when the call returns.
    auto drained = std::make_shared<std::promise<void>>();
    std::future<void> done = drained->get_future();
    io_->async([drained, keep = io_] { drained->set_value(); });
    done.wait_for(std::chrono::duration<double>(exitWaitSeconds));
}

bool SavedPhones::contains(const Bytes& token) const {
    return std::any_of(list_.begin(), list_.end(), [&](const SavedPhone& p) { return p.token == token; });
}

std::vector<Bytes> SavedPhones::tokens() const {
    std::vector<Bytes> tokens;
    for (const SavedPhone& phone : list_)
        tokens.push_back(phone.token);
    return tokens;
}

void SavedPhones::load(Loaded loaded) {
    onLoaded_ = std::move(loaded);
    std::weak_ptr<MainQueue> main = main_;
    io_->async([this, main, keep = io_] {
        std::vector<SavedPhone> stored;
        if (auto blob = Keychain::load(Keychain::phonesAccount))
            stored = SavedPhone::decode(*blob);
        MainQueue::post(main, [this, stored = std::move(stored)]() mutable { arrived(std::move(stored)); });
    });
}

void SavedPhones::arrived(std::vector<SavedPhone> stored) {
    loaded_ = true;
    if (!changedBeforeLoad_) {
        list_ = std::move(stored);
    } else {
        // Phones paired while the keychain was slow come first; the stored ones follow.
        for (SavedPhone& phone : stored)
            if (!contains(phone.token) && list_.size() < SavedPhone::maxCount)
                list_.push_back(std::move(phone));
        store();
    }
    if (onLoaded_)
        onLoaded_();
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

void SavedPhones::show(std::vector<SavedPhone> phones) {
    list_ = std::move(phones);
    loaded_ = true;
}

void SavedPhones::store() {
    if (!stores_)
        return;
    if (!loaded_)
        changedBeforeLoad_ = true;
    // Saves run in order, so the last list written is the last one made. A failed save leaves the
    // store as it was.
    ++unanswered_;
    std::weak_ptr<MainQueue> main = main_;
    io_->async([this, main, blob = SavedPhone::encode(list_), keep = io_] {
        bool saved = Keychain::save(blob, Keychain::phonesAccount);
        MainQueue::post(main, [this, saved] { answered(saved); });
    });
}

void SavedPhones::answered(bool saved) {
    --unanswered_;
    if (onStored_)
        onStored_(saved);
}

} // namespace tavlo
