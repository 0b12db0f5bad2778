#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace tavlo::test {

// A private desktop session for tests of the secret store: its own D-Bus session bus (dbus-daemon with
// a private configuration) and, unless asked otherwise, a gnome-keyring daemon serving the Secret
// Service on it, with a fresh login keyring unlocked by a known password. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at its bus; everything is stopped and removed when it goes.
//
// GLib keeps one session bus connection per process, bound to the address seen first, so a process
// should use one session for all its tests: `shared()`. A test that needs another session (for example
// one without a Secret Service) runs in a process of its own, such as a death test.
class SecretServiceSession {
public:
    // Why such a session cannot run here (a daemon is not installed), or nothing.
    static std::optional<std::string> unavailable();

    // The session of this process, started at the first call and stopped when the process exits.
    // Throws std::runtime_error when it cannot start.
    static SecretServiceSession& shared();

    // Throws std::runtime_error (with the reason) when a daemon does not come up within 10 s.
    explicit SecretServiceSession(bool withKeyring = true);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    const std::string& address() const { return address_; }

    // A connection of its own to the bus at `address`, not the process's shared one; the caller closes
    // and unrefs it. Throws std::runtime_error when it cannot be made.
    static GDBusConnection* openBus(const std::string& address);

    // Brings the Secret Service up on a session made without one, as a keyring daemon that starts
    // late would. Throws std::runtime_error when it does not come up within 10 s.
    void startSecretService();
    // Ends the keyring daemon; its keyrings stay on disk for the next start. `startKeyring` starts
    // one without waiting for it to serve (for a test that holds the name meanwhile), `awaitKeyring`
    // waits for it to serve.
    void stopSecretService();
    void startKeyring();
    void awaitKeyring() { waitForDefaultCollection(); }

    // Stores `data` as the item of Tavlo's service for `account` in the default collection, over a
    // connection of its own, as another process would: GLib keeps what it learnt of a Secret Service
    // for the life of the process. Whether the service took it.
    bool storeItem(const std::string& account, const std::vector<uint8_t>& data);

private:
    void startBus();
    void waitForDefaultCollection();
    void stop();

    std::string directory_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    std::optional<std::string> previousAddress_;
};

} // namespace tavlo::test
