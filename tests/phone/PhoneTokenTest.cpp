// The phone's token over a Secret Service that fails to answer the first read.
#include "phone/PhoneToken.h"

#include "SecretServiceSession.h"
#include "SwallowingSecretService.h"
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

// The child's findings, as its exit status: 0 when all held.
[[noreturn]] void tokenOverAStoreThatFailsToAnswer() {
    char config[] = "/tmp/tavlo-token-XXXXXX";
    if (!mkdtemp(config))
        test::finishChild(1, "no directory");
    setenv("XDG_CONFIG_HOME", config, 1);
    try {
        test::SecretServiceSession session;
        const Bytes kept(PhoneToken::size, 0x5A);
        if (!session.storeItem(PhoneToken::account, kept))
            test::finishChild(2, "could not store the token");
        // The keyring goes away and a service that never answers holds its name during the read...
        session.stopSecretService();
        std::optional<test::SwallowingSecretService> hung(session.address());
        std::string where;
        auto made = std::async(std::launch::async, [&] { return PhoneToken::loadOrCreate(where); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // ...which times out as the keyring, back with the stored token, takes the name over: a save
        // right after the failure would land.
        session.startKeyring();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the daemon queues for the name
        hung->timeOut();
        session.awaitKeyring();
        Bytes token = made.get();
        hung.reset();
        if (token == kept || where != PhoneToken::fallbackPath())
            test::finishChild(3, "the token of a failed read did not go to the file");
        Keychain::Read read = Keychain::read(PhoneToken::account);
        if (read.lookup != Keychain::Lookup::found || read.data != kept)
            test::finishChild(4, "the stored token was replaced after a failed read");
        if (PhoneToken::loadOrCreate(where) != kept || where != "the Secret Service")
            test::finishChild(5, "the stored token is not read at the next start");
    } catch (const std::exception& e) {
        test::finishChild(6, e.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    test::finishChild(0, nullptr);
}

TEST(PhoneToken, AReadThatFailsNeverReplacesTheStoredToken) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // GLib binds its session bus once per process: this session gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tokenOverAStoreThatFailsToAnswer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
