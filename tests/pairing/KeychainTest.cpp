#include "TavloCore/pairing/Keychain.h"

#include "SecretServiceSession.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavlo {
namespace {

using test::SecretServiceSession;

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        SecretServiceSession::shared();
    }
};

// How many items the Secret Service holds for an account, asked over a connection of our own rather
// than through the code under test.
int itemCount(const char* account) {
    GDBusConnection* bus = SecretServiceSession::openBus(SecretServiceSession::shared().address());
    GError* error = nullptr;
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "com.brindle.tavlo");
    g_variant_builder_add(&attributes, "{ss}", "account", account);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    int count = -1;
    if (reply) {
        GVariant* unlocked = g_variant_get_child_value(reply, 0);
        GVariant* locked = g_variant_get_child_value(reply, 1);
        count = int(g_variant_n_children(unlocked) + g_variant_n_children(locked));
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(reply);
    } else {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return count;
}

TEST_F(KeychainTest, SaveLoadDelete) {
    Bytes blob = {'T', 'V', 'P', '1', 0x00, 0xFF, 0x80, 0x00, 0x7F};
    Bytes identity = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(Keychain::load("test-phones"));
    ASSERT_TRUE(Keychain::save(blob, "test-phones"));
    ASSERT_TRUE(Keychain::save(identity, "test-computerId"));
    EXPECT_EQ(Keychain::load("test-phones"), blob) << "binary data with zero bytes survives";
    EXPECT_EQ(Keychain::load("test-computerId"), identity) << "accounts are separate items";

    Keychain::deleteItem("test-phones");
    EXPECT_FALSE(Keychain::load("test-phones"));
    EXPECT_EQ(Keychain::load("test-computerId"), identity);
    Keychain::deleteItem("test-phones"); // nothing there: no effect
    Keychain::deleteItem("test-computerId");
    EXPECT_EQ(itemCount("test-computerId"), 0);
}

TEST_F(KeychainTest, ReadTellsAFoundItemFromAMissingOne) {
    ASSERT_TRUE(Keychain::save(Bytes{7, 0, 7}, "test-read"));
    ASSERT_TRUE(Keychain::save(Bytes{}, "test-read-empty"));
    Keychain::deleteItem("test-read-missing");
    struct Case {
        const char* account;
        Keychain::Lookup lookup;
        Bytes data;
    } cases[] = {{"test-read", Keychain::Lookup::found, {7, 0, 7}},
                 {"test-read-empty", Keychain::Lookup::found, {}},
                 {"test-read-missing", Keychain::Lookup::missing, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        Keychain::Read read = Keychain::read(c.account);
        EXPECT_EQ(read.lookup, c.lookup);
        EXPECT_EQ(read.data, c.data);
    }
    Keychain::deleteItem("test-read");
    Keychain::deleteItem("test-read-empty");
}

TEST_F(KeychainTest, SavingTwiceLeavesOneItemWithTheSecondData) {
    ASSERT_TRUE(Keychain::save(Bytes{1, 1, 1}, "test-twice"));
    ASSERT_TRUE(Keychain::save(Bytes{2, 2}, "test-twice"));
    EXPECT_EQ(itemCount("test-twice"), 1);
    EXPECT_EQ(Keychain::load("test-twice"), (Bytes{2, 2}));
    Keychain::deleteItem("test-twice");
}

// libsecret keeps the session it opened with the first daemon; a keyring that restarted must still be
// reached, whether a call came while it was away or the first call after it meets the old session.
TEST_F(KeychainTest, AKeyringThatRestartedIsReachedAgain) {
    ASSERT_TRUE(Keychain::save(Bytes{3, 4}, "test-restart"));
    for (bool callWhileAway : {true, false}) {
        SCOPED_TRACE(callWhileAway ? "a call while it was away" : "no call while it was away");
        SecretServiceSession::shared().stopSecretService();
        if (callWhileAway) {
            EXPECT_EQ(Keychain::read("test-restart").lookup, Keychain::Lookup::unavailable);
        }
        SecretServiceSession::shared().startKeyring();
        SecretServiceSession::shared().awaitKeyring();
        Keychain::Read again = Keychain::read("test-restart");
        EXPECT_EQ(again.lookup, Keychain::Lookup::found);
        EXPECT_EQ(again.data, (Bytes{3, 4}));
    }
    SecretServiceSession::shared().stopSecretService();
    SecretServiceSession::shared().startKeyring();
    SecretServiceSession::shared().awaitKeyring();
    EXPECT_TRUE(Keychain::save(Bytes{5}, "test-restart")) << "a save is the first call after a restart";
    EXPECT_EQ(Keychain::load("test-restart"), Bytes{5});
    Keychain::deleteItem("test-restart");
    EXPECT_EQ(itemCount("test-restart"), 0);
}

TEST_F(KeychainTest, EmptyDataIsAnItemToo) {
    ASSERT_TRUE(Keychain::save(Bytes{}, "test-empty"));
    EXPECT_EQ(Keychain::load("test-empty"), Bytes{});
    Keychain::deleteItem("test-empty");
}

// GLib binds its session bus once per process, so each case without a Secret Service runs in a fresh
// process of its own.
TEST(KeychainWithoutService, NothingLoadsTheReadSaysUnavailableAndNothingSaves) {
    if (auto reason = SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0 when nothing loads, the read says the store is unavailable (not that the item is missing)
    // and nothing saves.
    auto check = [] {
        bool loaded = Keychain::load("phones").has_value();
        bool unavailable = Keychain::read("phones").lookup == Keychain::Lookup::unavailable;
        bool saved = Keychain::save(Bytes{1}, "phones");
        return !loaded && unavailable && !saved ? 0 : 1;
    };
    // A session bus on which nobody offers the Secret Service.
    EXPECT_EXIT(
        {
            int code;
            {
                SecretServiceSession bus(false);
                code = check();
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
    // No session bus at all.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-bus", 1);
            std::_Exit(check());
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
