/*
 * Plays a keyring daemon that hangs: it takes the Secret Service's name on a test bus and
 * intercepts incoming method calls in a connection filter. The filter runs on GDBus's worker
 * thread, while timeOut() runs on the caller's, so the two share the flag and the list of waiting
 * calls under one lock. Calls are held until timeOut() answers them with an error, or until the
 * destructor drops them and closes the connection.
 */
#include "SwallowingSecretService.h"

#include "SecretServiceSession.h"

#include <gio/gio.h>

#include <stdexcept>

namespace tavlo::test {

// Runs on GDBus's own worker thread for every incoming message: calls are kept unanswered, or answered
// as timed out once timeOut() was called.
GDBusMessage* SwallowingSecretService::swallow(GDBusConnection*, GDBusMessage* message, int incoming,
                                               void* self) {
    // Replies must pass through, since the filter also sees the answer to the ReleaseName call
    // that timeOut() makes on this connection.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto* service = static_cast<SwallowingSecretService*>(self);
    std::unique_lock guard(service->lock_);
    // Testing the flag and storing the call under one lock means a call is either in the list
    // timeOut() takes or sees the flag set.
    if (!service->timingOut_) {
        service->waiting_.push_back(message); // the reference the filter was given
        return nullptr;
    }
    guard.unlock();
    service->answerTimedOut(message);
    return nullptr;
}

// Consumes the caller's reference to the call.
void SwallowingSecretService::answerTimedOut(GDBusMessage* call) {
    GDBusMessage* reply =
        g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.TimedOut", "the keyring hung");
    g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(call);
}

SwallowingSecretService::SwallowingSecretService(const std::string& busAddress) {
    bus_ = SecretServiceSession::openBus(busAddress);
    GError* error = nullptr;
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
    // The result stays 0 when the request itself failed, so that case throws too. The destructor
    // does not run after a throw here, hence the unref.
    if (result != 1 /* primary owner */) {
        g_object_unref(bus_);
        throw std::runtime_error("cannot own the Secret Service's name on the test bus");
    }
    filter_ = g_dbus_connection_add_filter(bus_, swallow, this, nullptr);
}

void SwallowingSecretService::timeOut() {
    std::vector<GDBusMessage*> waiting;
    {
        std::lock_guard guard(lock_);
        timingOut_ = true;
        // Emptying the member keeps the destructor from releasing these calls a second time.
        waiting.swap(waiting_);
    }
    for (GDBusMessage* call : waiting)
        answerTimedOut(call);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

SwallowingSecretService::~SwallowingSecretService() {
    g_dbus_connection_remove_filter(bus_, filter_);
    for (GDBusMessage* call : waiting_)
        g_object_unref(call);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

} // namespace tavlo::test
