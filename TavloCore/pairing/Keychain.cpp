#include "TavloCore/pairing/Keychain.h"

#include "TavloCore/AtomicFile.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace tavlo::Keychain {

namespace {

// Items are matched by their two attributes alone, whatever schema name another tool gave them.
const SecretSchema schema = {
    "com.brindle.tavlo",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// Serialises the calls of this process, so that one save's delete and add never interleave with
// another's and leave two items behind.
std::mutex lock;

// Whether the session bus is reachable. The bus connection is shared by the whole process, and GLib
// would end the process if the bus went away; losing the secret store must only make calls fail.
bool sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bool open = !g_dbus_connection_is_closed(bus);
    g_object_unref(bus);
    return open;
}

// Failures that say the service, or the session this process opened with it, is gone (the daemon's own
// errors, such as "no such session", arrive as unmapped D-Bus errors).
bool serviceGone(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR);
}

// libsecret keeps the Secret Service it reached first, with its session, for the life of the process;
// once the keyring daemon restarts, every call on that session fails. So a failed call drops it, and
// the next call reaches the daemon that serves now. Whether to try again at once: only when the service
// or its session was gone; a time-out would double a hung keyring's wait, and a dismissed prompt would
// be shown again.
bool forgetService(int attempt, GError*& error) {
    const bool again = attempt == 0 && serviceGone(error);
    g_clear_error(&error);
    secret_service_disconnect();
    return again;
}

} // namespace

Read read(std::string_view account) {
    std::lock_guard guard(lock);
    if (!sessionBus())
        return {};
    std::string name(account);
    std::string serviceName(service);
    SecretValue* value = nullptr;
    for (int attempt = 0;; ++attempt) {
        GError* error = nullptr;
        value = secret_password_lookup_binary_sync(&schema, nullptr, &error, "service", serviceName.c_str(),
                                                   "account", name.c_str(), nullptr);
        // No value and no error is the store's own word that the item does not exist.
        if (!error)
            break;
        if (value)
            secret_value_unref(value);
        if (!forgetService(attempt, error))
            return {};
    }
    if (!value)
        return {Lookup::missing, {}};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Read out;
    if (data)
        out = {Lookup::found, Bytes(reinterpret_cast<const uint8_t*>(data),
                                    reinterpret_cast<const uint8_t*>(data) + length)};
    secret_value_unref(value);
    return out;
}

std::optional<Bytes> load(std::string_view account) {
    Read got = read(account);
    if (got.lookup != Lookup::found)
        return std::nullopt;
    return std::move(got.data);
}

bool save(ByteView data, std::string_view account) {
    std::lock_guard guard(lock);
    if (!sessionBus())
        return false;
    std::string name(account);
    std::string serviceName(service);
    std::string label = "Tavlo " + name;
    static const char empty = 0;
    SecretValue* value = secret_value_new(data.empty() ? &empty : reinterpret_cast<const gchar*>(data.data()),
                                          gssize(data.size()), "application/octet-stream");
    gboolean stored = FALSE;
    for (int attempt = 0;; ++attempt) {
        GError* error = nullptr;
        secret_password_clear_sync(&schema, nullptr, &error, "service", serviceName.c_str(), "account",
                                   name.c_str(), nullptr);
        g_clear_error(&error);
        stored = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                   nullptr, &error, "service", serviceName.c_str(), "account",
                                                   name.c_str(), nullptr);
        if (!error || !forgetService(attempt, error))
            break;
    }
    secret_value_unref(value);
    return stored;
}

void deleteItem(std::string_view account) {
    std::lock_guard guard(lock);
    if (!sessionBus())
        return;
    std::string name(account);
    std::string serviceName(service);
    for (int attempt = 0;; ++attempt) {
        GError* error = nullptr;
        secret_password_clear_sync(&schema, nullptr, &error, "service", serviceName.c_str(), "account",
                                   name.c_str(), nullptr);
        if (!error || !forgetService(attempt, error))
            return;
    }
}

std::optional<std::string> keepAside(ByteView data, std::string_view account) {
    std::string base = std::string(account) + ".damaged-" + AtomicFile::timeStamp();
    // A save replaces what its account holds: a second damaged item within the same second takes a
    // name of its own.
    for (int n = 0; n < 100; ++n) {
        std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        Read taken = read(aside);
        if (taken.lookup == Lookup::unavailable)
            return std::nullopt;
        if (taken.lookup == Lookup::found)
            continue;
        if (!save(data, aside))
            return std::nullopt;
        return aside;
    }
    return std::nullopt;
}

} // namespace tavlo::Keychain
