#include "SwallowingSecretService.h"

#include <gio/gio.h>

#include <stdexcept>

namespace tavlo::test {

namespace {

// Runs on GDBus's own worker thread for every incoming message: calls are dropped unanswered.
GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

SwallowingSecretService::SwallowingSecretService(const std::string& busAddress) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
        std::string reason = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot connect to the test bus: " + reason);
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (result != 1 /* primary owner */) {
        g_object_unref(bus_);
        throw std::runtime_error("cannot own the Secret Service's name on the test bus");
    }
    filter_ = g_dbus_connection_add_filter(bus_, swallow, nullptr, nullptr);
}

SwallowingSecretService::~SwallowingSecretService() {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

} // namespace tavlo::test
