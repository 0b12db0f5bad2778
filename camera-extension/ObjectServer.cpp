/*
 * Serves the object interface on a Unix sequenced-packet socket, guarded by a file lock so that
 * one server at a time has the path. run polls the wake event, the listener and the clients in one
 * loop; acceptClients fills the client list, and readFrom passes each message to handle, which
 * turns it into calls on the provider and its streams. What a client has started is counted in its
 * starts, and disconnect uses those counts to give everything back. stop only signals the wake
 * event, so run must have returned before the server is destroyed.
 */
#include "camera-extension/ObjectServer.h"

#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/SocketWait.h"
#include "camera-extension/ExtensionClient.h"
#include "camera-extension/ExtensionDevice.h"
#include "camera-extension/ExtensionProvider.h"
#include "camera-extension/ExtensionProviderSource.h"
#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/SeqPacket.h"
#include "camera-extension/interface/ServiceError.h"
#include "camera-extension/interface/SinkRing.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SoundRing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>

namespace tavlo {

namespace {

using Step = ObjectServer::Failure::Step;

[[noreturn]] void raise(int error, Step step) {
    fail(ObjectServer::Failure{step, error});
}

// The socket's directory: made 0700 if missing; an existing one must be a real directory of ours, and
// loses any access for others that it had.
void prepareDirectory(const std::string& dir) {
    // An existing directory is let through here, and the checks below decide whether it will do.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        raise(errno, Step::cannotMakeDirectory);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the directory's place is refused too.
    if (lstat(dir.c_str(), &info) != 0)
        raise(errno, Step::cannotExamineDirectory);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        raise(EPERM, Step::directoryNotOurs);
    // The mask picks the bits for group and others: 0755 leaves 055 and is changed to 0700, while
    // 0700 leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        raise(errno, Step::cannotRestrictDirectory);
}

constexpr size_t messagesPerTurn = 32; // then the next client's turn, so one cannot starve the others

// A descriptor kept in use; built in place, as a Use can be neither copied nor moved.
struct Polled {
    explicit Polled(SocketDescriptor& socket) : use(socket.use()) {}
    SocketDescriptor::Use use;
};

} // namespace

ObjectServer::ObjectServer(ExtensionProvider& provider, std::string socketPath)
    : provider_(provider), path_(std::move(socketPath)) {
    sockaddr_un address{};
    // The closing zero must fit as well, so a path as long as the field is refused: with Linux's
    // 108 bytes, 107 characters are the most.
    if (path_.empty() || path_.size() >= sizeof(address.sun_path))
        raise(ENAMETOOLONG, Step::pathTooLong);
    size_t slash = path_.rfind('/');
    // A slash at position 0 would make the root the socket's directory, so /name is refused just
    // like a bare name.
    if (slash == std::string::npos || slash == 0)
        raise(EINVAL, Step::pathWithoutDirectory);
    prepareDirectory(path_.substr(0, slash));

    // The lock belongs to the open file, so the kernel drops it even when the process ends
    // abnormally. The lock file itself is never removed here: a newcomer could otherwise lock a
    // new file while another process still holds the old one.
    lockFile_.reset(open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFile_)
        raise(errno, Step::cannotOpenLock);
    // Does not wait: a lock held elsewhere is reported at once, as EADDRINUSE.
    if (flock(lockFile_.get(), LOCK_EX | LOCK_NB) != 0)
        raise(errno == EWOULDBLOCK ? EADDRINUSE : errno, Step::alreadyServed);

    // We hold the lock, so a socket left there is from a service that ended without removing it.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            raise(EEXIST, Step::pathNotASocket);
        // bind would fail on a name that still exists.
        unlink(path_.c_str());
    }

    listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_)
        raise(errno, Step::cannotMakeSocket);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        raise(errno, Step::cannotBind);
    // Placed before listen because connections are refused until then.
    chmod(path_.c_str(), 0600);
    if (listen(listener_.get(), 16) != 0)
        raise(errno, Step::cannotListen);
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        raise(errno, Step::cannotMakeWakeEvent);
}

ObjectServer::~ObjectServer() {
    // disconnect takes the client out of the list, which is what ends this loop.
    while (!clients_.empty())
        disconnect(clients_.back());
    listener_.reset();
    // Removed while the lock is still held, so the name cannot already be a successor's socket.
    unlink(path_.c_str());
}

// The event keeps its count, so a stop that comes before run has begun to poll still ends it at
// the first poll.
void ObjectServer::stop() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_.get(), &one, sizeof one);
    (void)ignored;
}

void ObjectServer::run() {
    std::vector<pollfd> polls;
    std::vector<std::shared_ptr<ExtensionClient>> polled;
    std::optional<std::chrono::steady_clock::time_point> restUntil; // the listener's, out of descriptors
    for (;;) {
        polls.clear();
        polled.clear();
        // Waits without limit unless the listener is resting.
        int timeoutMs = -1;
        if (restUntil) {
            // Rounded up, so a rest with 0.4 ms left still waits 1 ms instead of counting as over.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*restUntil - std::chrono::steady_clock::now());
            if (left.count() > 0)
                timeoutMs = int(left.count());
            else
                restUntil.reset();
        }
        const bool listening = !restUntil;
        polls.push_back({wake_.get(), POLLIN, 0});
        // poll skips a negative descriptor, so a resting listener keeps index 1 and the clients
        // still begin at index 2.
        polls.push_back({listening ? listener_.get() : -1, POLLIN, 0});
        // Each descriptor is kept in use while polled, so a close elsewhere cannot hand its number on.
        std::list<Polled> uses;
        for (auto& client : clients_) {
            // A client whose socket can no longer be used is entered in neither list, so polls[i +
            // 2] keeps belonging to polled[i].
            try {
                uses.emplace_back(client->socket());
            } catch (const Error<SocketError>&) {
                continue;
            }
            polls.push_back({uses.back().use.fd(), POLLIN, 0});
            polled.push_back(client);
        }
        int ready = poll(polls.data(), polls.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polls[0].revents) {
            // Reading sets the count back to zero, so that a later run does not end at once.
            uint64_t count;
            ssize_t ignored = read(wake_.get(), &count, sizeof count);
            (void)ignored;
            return;
        }
        // readFrom may take clients off the list, so the ready ones are gathered first, with
        // shared ownership. Hang-ups and errors count as ready too, and the receive then shows
        // what happened.
        std::vector<std::shared_ptr<ExtensionClient>> readable;
        for (size_t i = 0; i < polled.size(); ++i)
            if (polls[i + 2].revents)
                readable.push_back(polled[i]);
        uses.clear();
        for (auto& client : readable)
            readFrom(client);
        // Accepting comes after reading, so places of clients that have just left are free again.
        // When accepting must wait, the pending connection would make poll return at once, over
        // and over; the rest prevents that.
        if (polls[1].revents && !acceptClients())
            restUntil = std::chrono::steady_clock::now() + listenerRest;
    }
}

// Takes connections until accept4 fails for a reason other than the two retried here. False tells
// run to rest the listener.
bool ObjectServer::acceptClients() {
    for (;;) {
        UniqueFd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            // ECONNABORTED concerns only a connection that ended while it waited, so the next one
            // is tried.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return !acceptMustWait(errno);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel supplies these credentials, so they do not depend on anything the peer says.
        if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
            peer.uid != geteuid())
            continue; // another user's process: closed unanswered
        if (!makeRoom())
            continue;
        auto client = std::make_shared<ExtensionClient>(std::move(socket), peer.uid, peer.pid);
        // A client refused here never enters the list, so disconnect is not needed for it.
        if (!provider_.source().connectClient(client)) {
            client->close();
            continue;
        }
        clients_.push_back(std::move(client));
    }
}

// At the limit, the first client that asks for no stream gives up its place, and if there is none
// the newcomer is refused. New clients are added at the end, so the first is the one connected
// longest.
bool ObjectServer::makeRoom() {
    if (clients_.size() < maxClients)
        return true;
    auto idle = std::find_if(clients_.begin(), clients_.end(),
                             [](const std::shared_ptr<ExtensionClient>& c) { return !c->asksForStream(); });
    if (idle == clients_.end())
        return false;
    // Passes a copy, as disconnect erases the entry that idle points to.
    disconnect(std::shared_ptr<ExtensionClient>(*idle));
    return true;
}

// Counts clients, not starts: one that started the stream twice counts once. This relies on handle
// erasing entries that reach zero.
size_t ObjectServer::startedBy(uint32_t stream) const {
    return size_t(
        std::count_if(clients_.begin(), clients_.end(),
                      [&](const std::shared_ptr<ExtensionClient>& c) { return c->starts.contains(stream); }));
}

void ObjectServer::readFrom(const std::shared_ptr<ExtensionClient>& client) {
    Bytes bytes;
    // Messages left over after the last turn keep the socket readable, so the next poll brings
    // them up again.
    for (size_t turn = 0; turn < messagesPerTurn; ++turn) {
        UniqueFd descriptor;
        SeqPacket::Result result;
        try {
            // The use ends with this block, so the descriptor is not kept in use while the message
            // is handled or the client disconnected.
            auto use = client->socket().use();
            result = SeqPacket::receive(use.fd(), bytes, descriptor, ObjectMessage::maxSize);
        } catch (const Error<SocketError>&) {
            result = SeqPacket::Result::closed;
        }
        if (result == SeqPacket::Result::wouldBlock)
            return;
        if (result != SeqPacket::Result::done) {
            disconnect(client);
            return;
        }
        bool kept;
        try {
            // A message that cannot be parsed costs the client its connection, just as a false
            // from handle does.
            kept = handle(client, ObjectMessage::parse(bytes), std::move(descriptor));
        } catch (const Error<ObjectError>&) {
            kept = false;
        }
        if (!kept) {
            disconnect(client);
            return;
        }
    }
}

bool ObjectServer::reply(const std::shared_ptr<ExtensionClient>& client, bool ok, Bytes data,
                         int descriptor) {
    return client->send(ObjectMessage::makeReply(ok, std::move(data)), descriptor);
}

// Acts on one message; false makes readFrom disconnect the client. A request that cannot be met
// gets a negative reply and the connection stays, while a message out of place returns false. The
// stream is null for an unknown number, so the cases that use it check it first.
bool ObjectServer::handle(const std::shared_ptr<ExtensionClient>& client, const ObjectMessage& message,
                          UniqueFd descriptor) {
    using Type = ObjectMessage::Type;
    using Direction = ExtensionStream::Direction;
    ExtensionStream* stream = provider_.stream(message.stream);
    switch (message.type) {
    case Type::getProperty: {
        // Answered before the ordinary properties because its value is a descriptor, not data.
        if (message.object == ObjectSelector::systemObject && message.selector == ObjectSelector::soundRing)
            return soundRing_ ? reply(client, true, {}, soundRing_->fd()) : reply(client, false);
        auto data = provider_.propertyData(message.object, message.selector);
        if (!data || data->size() > ObjectMessage::maxReplyData)
            return reply(client, false);
        Bytes answer = std::move(*data);
        return reply(client, true, std::move(answer));
    }
    case Type::authorize:
        return reply(client, stream && stream->source().authorizedToStartStream(client));
    case Type::start:
    case Type::stop: {
        ExtensionDevice* device = provider_.deviceOf(message.stream);
        // The message names both a device and a stream, and the two must belong together.
        if (!stream || !device || device->objectID() != message.device)
            return reply(client, false);
        // Viewers never take the last place: with it the receiver can always come in.
        if (message.type == Type::start && stream->direction() == Direction::source &&
            !client->starts.contains(message.stream) && startedBy(message.stream) >= maxViewers)
            return reply(client, false);
        // Makes an entry of 0 if there was none. The erase below removes it if it is still 0, as
        // after a stop without a start.
        int& count = client->starts[message.stream];
        if (message.type == Type::start) {
            // The output first, so that the viewer gets the very first frame.
            if (++count == 1 && stream->direction() == Direction::source)
                stream->addOutput(client);
            stream->source().startStream();
        } else if (count > 0) {
            // Reached only for starts of this client's own, so a surplus stop gets a good reply
            // but cannot stop the stream for others.
            stream->source().stopStream();
            // The output goes with the last stop only: after start, start, stop the count is 1 and
            // frames keep coming.
            if (--count == 0 && stream->direction() == Direction::source)
                stream->removeOutput(client.get());
        }
        if (count == 0)
            client->starts.erase(message.stream);
        // A consumption waiting for some client's entry must not outlive a start or stop of the sink:
        // the device asks again, for whichever client the sink serves now.
        if (stream->direction() == Direction::sink)
            stream->cancelConsumption(nullptr);
        return reply(client, true);
    }
    case Type::copyQueue: {
        if (!stream || stream->direction() != Direction::sink)
            return reply(client, false);
        auto answer = stream->source().streamProperties({ExtensionProperty::streamSinkBufferQueueSize});
        auto it = answer.find(ExtensionProperty::streamSinkBufferQueueSize);
        const int64_t* size = it == answer.end() ? nullptr : std::get_if<int64_t>(&it->second);
        // The size comes from the stream's source and may be absent or of another type; the range
        // check also makes the narrowing to 32 bits lossless.
        if (!size || *size < 1 || *size > int64_t(SinkRing::maxCapacity))
            return reply(client, false);
        int ring;
        try {
            ring = client->copyQueue(message.stream, uint32_t(*size));
        } catch (const Error<ServiceError>&) {
            return reply(client, false);
        }
        return reply(client, true, {}, ring);
    }
    // Gets no reply, as with enqueued and release below.
    case Type::dropQueue:
        client->dropQueue(message.stream);
        return true;
    case Type::enqueued:
        // The buffer is announced to the client's record before the stream hears of its arrival. A
        // sink's message that announce refuses ends the connection.
        if (!stream || stream->direction() != Direction::sink ||
            !client->announce(message.stream, message.sequence, std::move(descriptor)))
            return false;
        stream->bufferArrived(client.get());
        return true;
    case Type::release:
        client->releaseFrame(message.frame);
        return true;
    case Type::reply:
    case Type::frame:
    case Type::output:
    case Type::released:
        return false; // the service's own messages
    }
    return false;
}

void ObjectServer::disconnect(const std::shared_ptr<ExtensionClient>& client) {
    auto it = std::find(clients_.begin(), clients_.end(), client);
    // Makes a second call for the same client do nothing, so its starts are given back once.
    if (it == clients_.end())
        return;
    // The argument may refer to the list's own entry, as it does from the destructor, so the copy
    // is used once that entry is erased.
    std::shared_ptr<ExtensionClient> gone = *it;
    clients_.erase(it);
    for (auto [object, count] : gone->starts) {
        ExtensionStream* stream = provider_.stream(object);
        if (!stream)
            continue;
        // One stop for each start still open: three starts and one stop leave 2, so stopStream
        // runs twice.
        for (int i = 0; i < count; ++i)
            stream->source().stopStream();
        if (stream->direction() == ExtensionStream::Direction::source)
            stream->removeOutput(gone.get());
    }
    gone->starts.clear();
    // Goes through the sinks of all devices, not just those in starts, since handle lets a client
    // queue buffers for a sink it has not started.
    for (ExtensionDevice* device : provider_.devices())
        for (ExtensionStream* stream : device->streams())
            if (stream->direction() == ExtensionStream::Direction::sink)
                stream->cancelConsumption(gone.get());
    provider_.source().disconnectClient(gone);
    gone->close();
}

// Gives the step's name as text and leaves the error number to the caller. The switch has no
// default, so a compiler can warn when a new step lacks its case.
const char* describe(ObjectServer::Failure failure) {
    switch (failure.step) {
    case Step::pathTooLong:
        return "pathTooLong";
    case Step::pathWithoutDirectory:
        return "pathWithoutDirectory";
    case Step::cannotMakeDirectory:
        return "cannotMakeDirectory";
    case Step::cannotExamineDirectory:
        return "cannotExamineDirectory";
    case Step::directoryNotOurs:
        return "directoryNotOurs";
    case Step::cannotRestrictDirectory:
        return "cannotRestrictDirectory";
    case Step::cannotOpenLock:
        return "cannotOpenLock";
    case Step::alreadyServed:
        return "alreadyServed";
    case Step::pathNotASocket:
        return "pathNotASocket";
    case Step::cannotMakeSocket:
        return "cannotMakeSocket";
    case Step::cannotBind:
        return "cannotBind";
    case Step::cannotListen:
        return "cannotListen";
    case Step::cannotMakeWakeEvent:
        return "cannotMakeWakeEvent";
    }
    return "unknown";
}

} // namespace tavlo
