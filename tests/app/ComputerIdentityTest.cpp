// This computer's identity in the real secret store of the test session.
#include "app/engine/ComputerIdentity.h"

#include "KeptAside.h"
#include "ModelRig.h"
#include "SwallowingSecretService.h"
#include "TavloCore/pairing/Keychain.h"
#include "support/FinishChild.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tavlo {
namespace {

// The stored identity once it is `awaited` (it is saved in the background), or as it is after 5 s.
std::optional<Bytes> storedIdentity(const Bytes& awaited) {
    QDeadlineTimer deadline(5000);
    std::optional<Bytes> stored = Keychain::load(Keychain::computerIdAccount);
    while (stored != awaited && !deadline.hasExpired()) {
        QThread::msleep(10);
        stored = Keychain::load(Keychain::computerIdAccount);
    }
    return stored;
}

TEST(ComputerIdentity, IsKeptInTheKeychainAndMadeAnewWhenMissingOrMalformed) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    const Bytes kept{1, 2, 3, 4, 5, 6, 7, 8};
    Keychain::save(kept, Keychain::computerIdAccount);
    EXPECT_EQ(ComputerIdentity::loadOrCreateIdentifier(), kept);
    EXPECT_EQ(storedIdentity(kept), kept) << "a saved identity stays";

    const std::string otherVersion = "0102030405060708"; // the identity as text
    struct Case {
        const char* name;
        std::optional<Bytes> stored;
    } cases[] = {{"missing", std::nullopt},
                 {"cut short", Bytes(7, 9)},
                 {"too long", Bytes(9, 9)},
                 {"random bytes", Bytes{0x9c, 0x03, 0xfe, 0x41, 0x00, 0x77, 0x12, 0xd5, 0x6a, 0xe0, 0x3b}},
                 {"empty", Bytes()},
                 {"another version", Bytes(otherVersion.begin(), otherVersion.end())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            Keychain::save(*c.stored, Keychain::computerIdAccount);
        else
            Keychain::deleteItem(Keychain::computerIdAccount);
        const std::time_t began = std::time(nullptr);
        Bytes made = ComputerIdentity::loadOrCreateIdentifier();
        ASSERT_EQ(made.size(), ComputerIdentity::identifierSize);
        EXPECT_NE(made, kept);
        EXPECT_EQ(storedIdentity(made), made) << "the new identity is saved";
        EXPECT_EQ(ComputerIdentity::loadOrCreateIdentifier(), made) << "and read at the next start";
        if (c.stored) {
            EXPECT_EQ(test::takeKeptAside(Keychain::computerIdAccount.data(), began), c.stored)
                << "the damaged item is kept byte for byte";
        }
    }
    Keychain::deleteItem(Keychain::computerIdAccount);
}

// The child's findings, as its exit status: 0 when all held.
[[noreturn]] void identityOverAStoreThatFailsToAnswer() {
    try {
        test::SecretServiceSession session;
        const Bytes kept{1, 2, 3, 4, 5, 6, 7, 8};
        if (!session.storeItem(Keychain::computerIdAccount.data(), kept))
            test::finishChild(1, "could not store the identity");
        // The keyring goes away; a service that never answers takes its name, so the read waits...
        session.stopSecretService();
        std::optional<test::SwallowingSecretService> hung(session.address());
        Bytes made = ComputerIdentity::loadOrCreateIdentifier(0.2);
        if (made == kept || made.size() != ComputerIdentity::identifierSize)
            test::finishChild(2, "an identity came from a store that did not answer");
        // ...and times out once the keyring, back with the stored identity, takes the name over: a
        // save right after that failure would land.
        session.startKeyring();
        QThread::msleep(200); // the daemon queues for the name
        hung->timeOut();
        session.awaitKeyring();
        QThread::msleep(300); // time for a wrong save after the failed read
        hung.reset();
        Keychain::Read read = Keychain::read(Keychain::computerIdAccount);
        if (read.lookup != Keychain::Lookup::found)
            test::finishChild(3, "the keyring does not answer after its restart");
        if (read.data != kept)
            test::finishChild(4, "the stored identity was replaced after a failed read");
        if (ComputerIdentity::loadOrCreateIdentifier() != kept)
            test::finishChild(5, "the stored identity is not read at the next start");
    } catch (const std::exception& e) {
        test::finishChild(6, e.what());
    }
    test::finishChild(0, nullptr);
}

TEST(ComputerIdentity, AReadThatFailsNeverReplacesTheStoredIdentity) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // GLib binds its session bus once per process: this session gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(identityOverAStoreThatFailsToAnswer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
