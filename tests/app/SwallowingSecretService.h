#pragma once

#include <mutex>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;

namespace tavlo::test {

// Owns the Secret Service's bus name on a test bus and never answers a call: every keychain call
// waits for the bus's own time-out, as with a keyring daemon that hangs. Closing it lets the bus
// fail the calls still waiting (the service is gone: a caller may look for it anew).
class SwallowingSecretService {
public:
    // Throws std::runtime_error when the name cannot be taken.
    explicit SwallowingSecretService(const std::string& busAddress);
    ~SwallowingSecretService();
    SwallowingSecretService(const SwallowingSecretService&) = delete;
    SwallowingSecretService& operator=(const SwallowingSecretService&) = delete;

    // The hung daemon's calls time out: the waiting ones and every later one are answered as timed
    // out, and the name goes to whoever queued for it, while this connection stays until closed.
    void timeOut();

private:
    static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, int incoming, void* self);
    void answerTimedOut(GDBusMessage* call);

    GDBusConnection* bus_ = nullptr;
    unsigned filter_ = 0;
    std::mutex lock_;
    bool timingOut_ = false;             // guarded by lock_
    std::vector<GDBusMessage*> waiting_; // guarded by lock_: the calls kept unanswered, a reference each
};

} // namespace tavlo::test
