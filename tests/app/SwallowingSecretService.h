#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace tavlo::test {

// Owns the Secret Service's bus name on a test bus and never answers a call: every keychain call
// waits for the bus's own time-out, as with a keyring daemon that hangs. Closing it lets the bus
// fail the calls still waiting.
class SwallowingSecretService {
public:
    // Throws std::runtime_error when the name cannot be taken.
    explicit SwallowingSecretService(const std::string& busAddress);
    ~SwallowingSecretService();
    SwallowingSecretService(const SwallowingSecretService&) = delete;
    SwallowingSecretService& operator=(const SwallowingSecretService&) = delete;

private:
    GDBusConnection* bus_ = nullptr;
    unsigned filter_ = 0;
};

} // namespace tavlo::test
