#pragma once

#include "TavloCore/Error.h"
#include "camera-extension/interface/ObjectMessage.h"
#include "camera-extension/interface/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavlo {

class ExtensionClient;
class ExtensionProvider;
class SoundRing;

// The camera's object interface: a Unix sequenced-packet socket in a directory only its user may enter,
// serving only processes of that same user (checked on every connection with SO_PEERCRED). One thread
// runs it and makes every call into the provider's, devices' and streams' source objects.
//
// A client that breaks the protocol (a message of the wrong kind or shape, entries out of order) is
// disconnected; when a client goes, every stream it started is stopped for it.
//
// When all places are taken, the oldest client that asked for no stream gives way to the newcomer; and
// viewers never take the last place, so the client feeding the camera can always come in.
class ObjectServer {
public:
    static constexpr size_t maxClients = 64;
    static constexpr size_t maxViewers = maxClients - 1;
    static constexpr std::chrono::milliseconds listenerRest{100};

    // Why the socket cannot be served: the step that failed, with the errno it failed with.
    struct Failure {
        enum class Step {
            pathTooLong,             // the socket path does not fit a socket address
            pathWithoutDirectory,    // the socket path names no directory
            cannotMakeDirectory,     // the socket's directory
            cannotExamineDirectory,  //
            directoryNotOurs,        // not a directory, or another user's
            cannotRestrictDirectory, // others had access and it cannot be taken away
            cannotOpenLock,          // the lock file beside the socket
            alreadyServed,           // another camera service holds the lock
            pathNotASocket,          // something else lies where the socket goes
            cannotMakeSocket,        //
            cannotBind,              //
            cannotListen,            //
            cannotMakeWakeEvent,     // the eventfd that stop() writes
        };

        Step step;
        int32_t code; // the errno of the call that failed
    };

    // Makes the socket's directory (0700) if needed, takes the directory's lock so that one service runs
    // per user, and listens. Throws Error<Failure>.
    ObjectServer(ExtensionProvider& provider, std::string socketPath);
    ~ObjectServer();
    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    // Serves on the calling thread until stop().
    void run();
    // Any thread, and signal handlers.
    void stop();

    const std::string& socketPath() const { return path_; }

    // The ring of the microphone node, handed to every client that asks for it; before run().
    void setSoundRing(std::shared_ptr<SoundRing> ring) { soundRing_ = std::move(ring); }

private:
    // False when out of descriptors: the listener then rests for `listenerRest`, so the loop does not
    // spin on a connection it cannot take.
    bool acceptClients();
    void readFrom(const std::shared_ptr<ExtensionClient>& client);
    // False when the client must be disconnected.
    bool handle(const std::shared_ptr<ExtensionClient>& client, const ObjectMessage& message,
                UniqueFd descriptor);
    bool reply(const std::shared_ptr<ExtensionClient>& client, bool ok, Bytes data = {}, int descriptor = -1);
    void disconnect(const std::shared_ptr<ExtensionClient>& client);
    // A place for one more client: there is one free, or the oldest that asks for no stream is
    // disconnected. False when every client asks for one.
    bool makeRoom();
    // Clients that started `stream`.
    size_t startedBy(uint32_t stream) const;

    ExtensionProvider& provider_;
    const std::string path_;
    UniqueFd lockFile_;
    UniqueFd listener_;
    UniqueFd wake_;                                         // an eventfd that stop() writes
    std::vector<std::shared_ptr<ExtensionClient>> clients_; // the serving thread only
    std::shared_ptr<SoundRing> soundRing_;                  // none without a microphone node
};

const char* describe(ObjectServer::Failure failure);

} // namespace tavlo
