#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/pairing/SavedPhone.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

class DispatchQueue;
class MainQueue;

// The saved phones, most recently added first and at most SavedPhone::maxCount, kept in the keychain
// item "phones". The keychain is read and written on a queue of its own ("tavlo-keychain"), because a
// Secret Service that does not answer holds each call for the bus's own time-out; the list itself
// lives on the main thread. A failed read leaves the list as it is; each save's outcome is told to
// whoever listens. Saves run one after the other in the order made, each with the whole list, so a
// save that lands late is still followed by every later one. After a read that got no answer the
// store may still hold phones not shown: each save first reads again, and goes ahead only once the
// store answers, with the phones it holds kept behind this run's. An item that is not read whole is
// kept aside in the keychain before any save may replace it; until that succeeds, nothing is saved.
class SavedPhones {
public:
    using Loaded = std::function<void()>;
    // `saved`: whether the keychain took the list.
    using Stored = std::function<void(bool saved)>;
    using Changed = std::function<void()>;

    SavedPhones();
    // Waits a short while for the writes still queued, never for a keychain that does not answer.
    ~SavedPhones();
    SavedPhones(const SavedPhones&) = delete;
    SavedPhones& operator=(const SavedPhones&) = delete;

    const std::vector<SavedPhone>& list() const { return list_; }
    bool empty() const { return list_.empty(); }
    bool contains(const Bytes& token) const;
    // The tokens in list order.
    std::vector<Bytes> tokens() const;

    // Reads the stored list; `loaded` runs on the main thread once it is in (a missing item gives an
    // empty list). Phones remembered meanwhile stay in front of the stored ones.
    void load(Loaded loaded);
    bool loaded() const { return loaded_; }

    // Renames the phone with this token in place (an empty name renames nothing), or puts a new one
    // at the front, dropping the oldest beyond the limit; then stores the whole list.
    void remember(const Bytes& token, const std::string& name);

    // Removes every entry equal to `phone` and stores the list.
    void remove(const SavedPhone& phone);

    // Replaces the list without storing it (screenshot mode).
    void show(std::vector<SavedPhone> phones);

    // From now on changes stay in this run: the stored list is read but never written.
    void keepInMemory() { stores_ = false; }

    // `stored` runs on the main thread after each save with its outcome.
    void onStored(Stored stored) { onStored_ = std::move(stored); }
    // `changed` runs on the main thread when the list grows on its own: stored phones that a first
    // read could not see, found again before a save.
    void onChanged(Changed changed) { onChanged_ = std::move(changed); }
    // Saves made and not yet answered by the keychain.
    int unanswered() const { return unanswered_; }

    static constexpr double exitWaitSeconds = 2;

private:
    // What the keychain queue knows of the stored list; only its jobs touch it.
    struct Store {
        bool unread = false;               // the last read got no answer: the store may hold phones
        std::vector<SavedPhone> recovered; // found by a read, until the main thread has them
        std::optional<Bytes> damaged;      // an item not read whole, until it is kept aside
    };

    void arrived(std::vector<SavedPhone> stored);
    void recovered(std::vector<SavedPhone> stored);
    // The main thread's list holds the recovered phones: the keychain queue forgets them.
    void recoveredTaken();
    void store();
    void answered(bool saved);

    std::vector<SavedPhone> list_;                             // main thread
    bool loaded_ = false;                                      // main thread
    bool changedBeforeLoad_ = false;                           // main thread
    bool stores_ = true;                                       // main thread
    Loaded onLoaded_;                                          // main thread
    Stored onStored_;                                          // main thread
    Changed onChanged_;                                        // main thread
    int unanswered_ = 0;                                       // main thread
    QObject context_;                                          // where results are posted
    std::shared_ptr<MainQueue> main_;                          // held weakly by the keychain work
    std::shared_ptr<Store> store_ = std::make_shared<Store>(); // keychain queue; held by its items
    std::shared_ptr<DispatchQueue> io_; // also held by each of its items, so the last one may end it
};

} // namespace tavlo
