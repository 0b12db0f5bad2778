#include "app/model/SavedPhones.h"

#include "TavloCore/DispatchQueue.h"
#include "TavloCore/pairing/Keychain.h"
#include "app/model/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

namespace tavlo {

namespace {

// The stored phones not already in `list` go behind it, up to the limit.
void appendStored(std::vector<SavedPhone>& list, std::vector<SavedPhone> stored) {
    for (SavedPhone& phone : stored) {
        bool known = std::any_of(list.begin(), list.end(),
                                 [&](const SavedPhone& p) { return p.token == phone.token; });
        if (!known && list.size() < SavedPhone::maxCount)
            list.push_back(std::move(phone));
    }
}

// What a read found, as the keychain queue keeps it: the phones it holds, and the item itself when it
// was not read whole.
std::vector<SavedPhone> readStored(const Keychain::Read& read, std::optional<Bytes>& damaged) {
    if (read.lookup != Keychain::Lookup::found)
        return {};
    if (!SavedPhone::whole(read.data))
        damaged = read.data;
    return SavedPhone::decode(read.data);
}

// Whether saves may go ahead: a damaged item is kept under an account of its own first.
bool keptDamaged(std::optional<Bytes>& damaged) {
    if (!damaged)
        return true;
    auto aside = Keychain::keepAside(*damaged, Keychain::phonesAccount);
    if (!aside)
        return false;
    std::fprintf(stderr,
                 "tavlo: the saved phones could not be read whole; the keychain keeps them as \"%s\"\n",
                 aside->c_str());
    damaged.reset();
    return true;
}

} // namespace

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
    io_->async([this, main, side = store_, keep = io_] {
        std::vector<SavedPhone> stored;
        Keychain::Read read = Keychain::read(Keychain::phonesAccount);
        side->unread = read.lookup == Keychain::Lookup::unavailable;
        if (read.lookup == Keychain::Lookup::found) {
            stored = readStored(read, side->damaged);
            keptDamaged(side->damaged);
            // Saves queued before the main thread has the list (a phone paired while the read was
            // out) must not write it over the stored phones.
            side->recovered = stored;
        }
        MainQueue::post(main, [this, stored = std::move(stored)]() mutable { arrived(std::move(stored)); });
    });
}

void SavedPhones::arrived(std::vector<SavedPhone> stored) {
    loaded_ = true;
    recoveredTaken();
    if (!changedBeforeLoad_) {
        list_ = std::move(stored);
    } else {
        // Phones paired while the keychain was slow come first; the stored ones follow.
        appendStored(list_, std::move(stored));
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
    io_->async([this, main, phones = list_, side = store_, keep = io_]() mutable {
        if (side->unread) {
            // Writing the whole list now could replace phones the store holds but never showed.
            Keychain::Read read = Keychain::read(Keychain::phonesAccount);
            if (read.lookup == Keychain::Lookup::unavailable) {
                MainQueue::post(main, [this] { answered(false); }); // the save would fail as well
                return;
            }
            side->unread = false;
            if (read.lookup == Keychain::Lookup::found) {
                side->recovered = readStored(read, side->damaged);
                MainQueue::post(main,
                                [this, stored = side->recovered]() mutable { recovered(std::move(stored)); });
            }
        }
        if (!keptDamaged(side->damaged)) {
            MainQueue::post(main, [this] { answered(false); });
            return;
        }
        // Lists made before the main thread took the recovered phones in lack them.
        appendStored(phones, side->recovered);
        bool saved = Keychain::save(SavedPhone::encode(phones), Keychain::phonesAccount);
        MainQueue::post(main, [this, saved] { answered(saved); });
    });
}

void SavedPhones::recovered(std::vector<SavedPhone> stored) {
    appendStored(list_, std::move(stored));
    recoveredTaken();
    if (onChanged_)
        onChanged_();
}

void SavedPhones::recoveredTaken() {
    // Every list made from now on holds them (or leaves them out on purpose).
    io_->async([side = store_, keep = io_] { side->recovered.clear(); });
}

void SavedPhones::answered(bool saved) {
    --unanswered_;
    if (onStored_)
        onStored_(saved);
}

} // namespace tavlo
