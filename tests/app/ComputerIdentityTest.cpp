// This computer's identity in the real secret store of the test session.
#include "app/engine/ComputerIdentity.h"

#include "ModelRig.h"
#include "TavloCore/pairing/Keychain.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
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
    if (!test::haveKeychain())
        GTEST_SKIP() << "no secret store here";
    const Bytes kept{1, 2, 3, 4, 5, 6, 7, 8};
    Keychain::save(kept, Keychain::computerIdAccount);
    EXPECT_EQ(ComputerIdentity::loadOrCreateIdentifier(), kept);
    EXPECT_EQ(storedIdentity(kept), kept) << "a saved identity stays";

    struct Case {
        const char* name;
        std::optional<Bytes> stored;
    } cases[] = {{"missing", std::nullopt}, {"too short", Bytes(7, 9)}, {"too long", Bytes(9, 9)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            Keychain::save(*c.stored, Keychain::computerIdAccount);
        else
            Keychain::deleteItem(Keychain::computerIdAccount);
        Bytes made = ComputerIdentity::loadOrCreateIdentifier();
        ASSERT_EQ(made.size(), ComputerIdentity::identifierSize);
        EXPECT_NE(made, kept);
        EXPECT_EQ(storedIdentity(made), made) << "the new identity is saved";
        EXPECT_EQ(ComputerIdentity::loadOrCreateIdentifier(), made) << "and read at the next start";
    }
    Keychain::deleteItem(Keychain::computerIdAccount);
}

} // namespace
} // namespace tavlo
