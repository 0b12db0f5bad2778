// The phone's token over a Secret Service that fails to answer the first read or holds a damaged item.
#include "phone/PhoneToken.h"

#include "SecretServiceSession.h"
#include "SwallowingSecretService.h"
#include "TavloCore/AtomicFile.h"
#include "TavloCore/pairing/Keychain.h"
#include "support/FinishChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace tavlo {
namespace {

// Runs `findings` in a configuration folder and secret store of its own, and ends the child with its
// exit status: 0 when all held.
[[noreturn]] void inPrivateStores(void (*findings)(test::SecretServiceSession& session)) {
    char config[] = "/tmp/tavlo-token-XXXXXX";
    if (!mkdtemp(config))
        test::finishChild(1, "no directory");
    setenv("XDG_CONFIG_HOME", config, 1);
    try {
        test::SecretServiceSession session;
        findings(session);
    } catch (const std::exception& e) {
        test::finishChild(99, e.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    test::finishChild(0, nullptr);
}

void tokenOverAStoreThatFailsToAnswer(test::SecretServiceSession& session) {
    const Bytes kept(PhoneToken::size, 0x5A);
    if (!session.storeItem(PhoneToken::account, kept))
        test::finishChild(2, "could not store the token");
    // The keyring goes away and a service that never answers holds its name during the read...
    session.stopSecretService();
    std::optional<test::SwallowingSecretService> hung(session.address());
    auto made = std::async(std::launch::async, [] { return PhoneToken::load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // ...which times out as the keyring, back with the stored token, takes the name over: a save
    // right after the failure would land.
    session.startKeyring();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the daemon queues for the name
    hung->timeOut();
    session.awaitKeyring();
    PhoneToken::Loaded loaded = made.get();
    hung.reset();
    if (loaded.token == kept || loaded.where != PhoneToken::fallbackPath())
        test::finishChild(3, "the token of a failed read did not go to the file");
    Keychain::Read read = Keychain::read(PhoneToken::account);
    if (read.lookup != Keychain::Lookup::found || read.data != kept)
        test::finishChild(4, "the stored token was replaced after a failed read");
    PhoneToken::Loaded again = PhoneToken::load();
    if (again.token != kept || again.where != "the Secret Service")
        test::finishChild(5, "the stored token is not read at the next start");
}

TEST(PhoneToken, AReadThatFailsNeverReplacesTheStoredToken) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // GLib binds its session bus once per process: this session gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(inPrivateStores(tokenOverAStoreThatFailsToAnswer), ::testing::ExitedWithCode(0), "");
}

void damagedItemsInTheStore(test::SecretServiceSession& session) {
    const Bytes cut(9, 0x11), random{0x9c, 0x03, 0xfe, 0x41, 0x00, 0x77, 0x12, 0xd5, 0x6a, 0xe0, 0x3b,
                                     0x88, 0x29, 0xc4, 0x5e, 0x10, 0xab, 0x01, 0x66, 0x7f, 0x2d};
    const std::string text = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"; // another version's form
    for (const Bytes& damaged : {cut, random, Bytes(), Bytes(text.begin(), text.end())}) {
        if (!session.storeItem(PhoneToken::account, damaged))
            test::finishChild(2, "could not store the item");
        PhoneToken::Loaded loaded = PhoneToken::load();
        if (!loaded.keptAside ||
            !loaded.keptAside->starts_with(std::string(PhoneToken::account) + ".damaged-"))
            test::finishChild(3, "the damaged item was not kept aside");
        if (Keychain::load(*loaded.keptAside) != damaged)
            test::finishChild(4, "the item kept aside lost bytes");
        if (loaded.token.size() != PhoneToken::size || Keychain::load(PhoneToken::account) != loaded.token)
            test::finishChild(5, "the new token did not take the item's place");
        Keychain::deleteItem(*loaded.keptAside);
    }
    // Sixteen bytes carry no check: one flipped byte is a token as good as any, kept as it is.
    Bytes flipped(PhoneToken::size, 0x5A);
    flipped[3] ^= 0x20;
    session.storeItem(PhoneToken::account, flipped);
    PhoneToken::Loaded loaded = PhoneToken::load();
    if (loaded.token != flipped || loaded.keptAside)
        test::finishChild(6, "a token of the right size was replaced");
}

TEST(PhoneToken, ADamagedItemIsKeptUnderAnAccountOfItsOwnBeforeANewTokenTakesItsPlace) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(inPrivateStores(damagedItemsInTheStore), ::testing::ExitedWithCode(0), "");
}

// A renewal replaces the token in every store that holds one; one made while the Secret Service is away
// replaces the Secret Service's token as soon as it answers, so the old token never comes back.
void renewalsReachEveryStore(test::SecretServiceSession& session) {
    const Bytes old(PhoneToken::size, 0x0D);
    const std::string path = PhoneToken::fallbackPath();
    if (!session.storeItem(PhoneToken::account, old) || AtomicFile::write(path, std::string(16, 'f')))
        test::finishChild(2, "could not store the old tokens");
    PhoneToken::Loaded renewed = PhoneToken::load(true);
    if (renewed.token == old || renewed.keychainStale || Keychain::load(PhoneToken::account) != renewed.token)
        test::finishChild(3, "the renewed token did not replace the Secret Service's");
    if (std::filesystem::exists(path))
        test::finishChild(4, "the file's old token is still there");

    session.stopSecretService();
    PhoneToken::Loaded away = PhoneToken::load(true);
    if (!away.keychainStale || away.where != path ||
        AtomicFile::read(path) != std::string(away.token.begin(), away.token.end()))
        test::finishChild(5, "a renewal without the Secret Service did not go to the file and say so");
    PhoneToken::Loaded stillAway = PhoneToken::load(false, true);
    if (stillAway.token != away.token || !stillAway.keychainStale)
        test::finishChild(6, "the file's token does not stand while the Secret Service is away");
    session.startKeyring();
    session.awaitKeyring();
    PhoneToken::Loaded back = PhoneToken::load(false, true);
    if (back.token != away.token || back.keychainStale || Keychain::load(PhoneToken::account) != away.token)
        test::finishChild(7, "the Secret Service kept the token that was renewed");
    if (PhoneToken::load().token != away.token)
        test::finishChild(8, "the next start does not read the renewed token");
}

TEST(PhoneToken, ARenewedTokenReplacesTheOldOneInEveryStoreEvenOneThatWasAway) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(inPrivateStores(renewalsReachEveryStore), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
