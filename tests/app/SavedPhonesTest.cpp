// The saved phones over a Secret Service that is not there when they are first read.
#include "app/model/SavedPhones.h"

#include "KeptAside.h"
#include "ModelRig.h"
#include "support/FinishChild.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace tavlo {
namespace {

using test::phone;

// The child's findings, as its exit status: 0 when all held.
[[noreturn]] void phonesSavedWhileTheStoreComesUpLate() {
    test::SecretServiceSession session(false); // a bus on which nobody offers the Secret Service yet
    SavedPhones phones;
    std::vector<bool> outcomes;
    int changes = 0;
    phones.onStored([&](bool saved) { outcomes.push_back(saved); });
    phones.onChanged([&] { ++changes; });
    bool loaded = false;
    phones.load([&] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded; }, 5000) || !phones.empty())
        test::finishChild(1, "an unreadable store does not give an empty list");

    // A phone paired while the store still cannot be reached: its save is skipped and said to fail.
    phones.remember(Bytes(16, 0xC1), "Pairing");
    if (!QTest::qWaitFor([&] { return outcomes.size() == 1; }, 5000) || outcomes[0])
        test::finishChild(2, "the save over an unreadable store was not reported as failed");

    // The store comes up, holding the list of an earlier run.
    try {
        session.startSecretService();
    } catch (const std::exception& e) {
        test::finishChild(3, e.what());
    }
    const std::vector<SavedPhone> earlier = {phone(0xA1, "Pixel"), phone(0xB2, "Galaxy")};
    if (!Keychain::save(SavedPhone::encode(earlier), Keychain::phonesAccount))
        test::finishChild(4, "could not store the earlier list");

    phones.remember(Bytes(16, 0xD4), "Later");
    if (!QTest::qWaitFor([&] { return outcomes.size() == 2; }, 10000) || !outcomes[1])
        test::finishChild(5, "the save after the store came up failed");
    const std::vector<SavedPhone> merged = {phone(0xD4, "Later"), phone(0xC1, "Pairing"), earlier[0],
                                            earlier[1]};
    if (test::storedPhones() != merged)
        test::finishChild(6, "the stored list lost phones");
    if (phones.list() != merged || changes != 1)
        test::finishChild(7, "the merged list is not shown");

    // Once merged, later saves write the list as shown: a removal holds.
    phones.remove(earlier[0]);
    if (!QTest::qWaitFor([&] { return outcomes.size() == 3; }, 5000) || !outcomes[2])
        test::finishChild(8, "the save after a removal failed");
    const std::vector<SavedPhone> removed = {merged[0], merged[1], merged[3]};
    if (test::storedPhones() != removed || phones.list() != removed)
        test::finishChild(9, "the removal did not hold");
    test::finishChild(0);
}

// A phone paired while the first read is still out: its save, queued behind that read, already holds
// the stored phones, so no moment leaves the store with fewer.
[[noreturn]] void aPhonePairedWhileTheListIsStillBeingRead() {
    test::SecretServiceSession session;
    const std::vector<SavedPhone> earlier = {phone(0xA1, "Pixel"), phone(0xB2, "Galaxy")};
    if (!Keychain::save(SavedPhone::encode(earlier), Keychain::phonesAccount))
        test::finishChild(1, "could not store the earlier list");
    SavedPhones phones;
    phones.load([] {});
    phones.remember(Bytes(16, 0xC1), "Pairing"); // before the main thread has seen the stored list
    // Read the store without running the main thread's events: only the save queued above can land.
    std::vector<SavedPhone> stored = test::storedPhones();
    for (int i = 0; i < 1000 && stored == earlier; ++i) {
        QThread::msleep(5);
        stored = test::storedPhones();
    }
    const std::vector<SavedPhone> merged = {phone(0xC1, "Pairing"), earlier[0], earlier[1]};
    if (stored != merged)
        test::finishChild(2, "the first save wrote the list without the stored phones");
    if (!QTest::qWaitFor([&] { return phones.loaded(); }, 5000) || phones.list() != merged)
        test::finishChild(3, "the shown list is not the merged one");
    test::finishChild(0);
}

// The child's findings, as its exit status: 0 when all held.
[[noreturn]] void damagedItemsAreKeptAside() {
    test::SecretServiceSession session;
    const std::vector<SavedPhone> stored = {phone(0xA1, "Pixel"), phone(0xB2, "Galaxy")};
    const Bytes blob = SavedPhone::encode(stored);
    Bytes flipped = blob;
    flipped[1] ^= 0x01;
    Bytes otherVersion = blob;
    otherVersion[3] = '2';
    const Bytes random{0x3f, 0x91, 0x00, 0xc7, 0x5a, 0x18, 0xee, 0x02, 0x7d, 0x64, 0xb3};
    struct Case {
        const char* what;
        Bytes item;
        std::vector<SavedPhone> readable; // what the list shows and keeps
    } cases[] = {
        {"cut short", Bytes(blob.begin(), blob.end() - 3), {stored[0]}},
        {"one flipped byte in its header", flipped, {}},
        {"random bytes", random, {}},
        {"empty", Bytes(), {}},
        {"another version", otherVersion, {}},
    };
    for (const Case& c : cases) {
        if (!Keychain::save(c.item, Keychain::phonesAccount))
            test::finishChild(1, "could not store the item");
        const std::time_t began = std::time(nullptr);
        SavedPhones phones;
        int saves = 0;
        phones.onStored([&](bool saved) { saves += saved ? 1 : 100; });
        bool loaded = false;
        phones.load([&] { loaded = true; });
        if (!QTest::qWaitFor([&] { return loaded; }, 5000) || phones.list() != c.readable)
            test::finishChild(2, c.what);
        phones.remember(Bytes(16, 0xC3), "New");
        if (!QTest::qWaitFor([&] { return saves > 0; }, 5000) || saves != 1)
            test::finishChild(3, c.what);
        if (test::takeKeptAside(Keychain::phonesAccount.data(), began) != c.item)
            test::finishChild(4, c.what); // the damaged item is kept byte for byte
        std::vector<SavedPhone> expected = {SavedPhone{Bytes(16, 0xC3), "New"}};
        expected.insert(expected.end(), c.readable.begin(), c.readable.end());
        if (test::storedPhones() != expected)
            test::finishChild(5, c.what); // every readable phone is saved with the new one
    }
    test::finishChild(0);
}

TEST(SavedPhonesOverADamagedItem, KeepTheItemAsideAndEveryPhoneTheyCouldRead) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(damagedItemsAreKeptAside(), ::testing::ExitedWithCode(0), "");
}

TEST(SavedPhonesOverALateStore, KeepTheStoredPhonesBehindThoseOfThisRun) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // GLib binds its session bus once per process: the late store gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(phonesSavedWhileTheStoreComesUpLate(), ::testing::ExitedWithCode(0), "");
}

TEST(SavedPhonesWhileTheFirstReadIsOut, APhonePairedMeanwhileIsSavedWithTheStoredOnes) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(aPhonePairedWhileTheListIsStillBeingRead(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
