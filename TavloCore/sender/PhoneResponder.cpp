#include "TavloCore/sender/PhoneResponder.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/Thread.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/pairing/QrChallenge.h"
#include "TavloCore/pairing/QrPairing.h"
#include "TavloCore/sender/SavedComputers.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

namespace tavlo {

struct PhoneResponder::Core {
    Core(Bytes token, std::shared_ptr<SavedComputers> computers, std::string phoneName, uint16_t streamPort,
         Callbacks callbacks, Clock clock)
        : token(std::move(token)), computers(std::move(computers)), phoneName(std::move(phoneName)),
          streamPort(streamPort), callbacks(std::move(callbacks)), clock(std::move(clock)) {}

    std::optional<Bytes> handle(const Datagram& datagram);
    void run(const std::shared_ptr<UDPSocket>& mine);
    // lock held. Whether `nonce` was answered within the replay window; forgets older ones.
    bool answeredBefore(const Finder::Nonce& nonce, double now);
    // lock held. Whether `ip` may be answered now: none of its answers within the reply interval.
    bool mayAnswer(uint32_t ip, double now);
    // lock held. An answer goes to `ip`, for the request with `nonce` when it had one.
    void answering(uint32_t ip, const std::optional<Finder::Nonce>& nonce, double now);

    const Bytes token;
    const std::shared_ptr<SavedComputers> computers; // has its own lock; never called under `lock`
    const std::string phoneName;
    const uint16_t streamPort;
    const Callbacks callbacks;
    const Clock clock;

    std::mutex lock;
    std::shared_ptr<UDPSocket> socket; // guarded by lock; the receive thread keeps its own reference
    std::shared_ptr<QrPairing> qr;     // guarded by lock
    double qrExpires = 0;              // guarded by lock
    bool running = false;              // guarded by lock
    std::deque<std::string> seenWakes; // guarded by lock: hexadecimal nonces, oldest first
    // Guarded by lock: when each address was last answered, kept for the reply interval.
    std::unordered_map<uint32_t, double> lastReplies;
    // Guarded by lock: the nonces of answered requests with their times, oldest first, and the same
    // nonces for look-up.
    std::deque<std::pair<Finder::Nonce, double>> answeredNonces;
    std::set<Finder::Nonce> answeredSet;
};

bool PhoneResponder::Core::answeredBefore(const Finder::Nonce& nonce, double now) {
    while (!answeredNonces.empty() && now - answeredNonces.front().second >= replayWindow) {
        answeredSet.erase(answeredNonces.front().first);
        answeredNonces.pop_front();
    }
    return answeredSet.contains(nonce);
}

bool PhoneResponder::Core::mayAnswer(uint32_t ip, double now) {
    if (auto it = lastReplies.find(ip); it != lastReplies.end() && now - it->second < replyInterval)
        return false;
    if (lastReplies.size() >= maxAnsweredAddresses)
        std::erase_if(lastReplies, [&](const auto& entry) { return now - entry.second >= replyInterval; });
    // So many addresses answered in the last moment cannot be computers of this phone's owner.
    return lastReplies.size() < maxAnsweredAddresses || lastReplies.contains(ip);
}

void PhoneResponder::Core::answering(uint32_t ip, const std::optional<Finder::Nonce>& nonce, double now) {
    lastReplies[ip] = now;
    if (!nonce || !answeredSet.insert(*nonce).second)
        return;
    answeredNonces.emplace_back(*nonce, now);
    if (answeredNonces.size() > maxAnsweredNonces) {
        answeredSet.erase(answeredNonces.front().first);
        answeredNonces.pop_front();
    }
}

PhoneResponder::PhoneResponder(Bytes token, std::shared_ptr<SavedComputers> computers, std::string phoneName,
                               uint16_t streamPort, Callbacks callbacks, Clock clock)
    : core_(std::make_shared<Core>(std::move(token), std::move(computers), std::move(phoneName), streamPort,
                                   std::move(callbacks), std::move(clock))) {}

PhoneResponder::~PhoneResponder() {
    close();
    std::lock_guard guard(threadLock_);
    // Only when the owner drops the responder from one of its callbacks is the thread still here; it
    // holds the core and ends by itself once its callback returns.
    if (thread_.joinable())
        thread_.detach();
}

std::optional<uint16_t> PhoneResponder::port() {
    std::lock_guard guard(core_->lock);
    if (!core_->socket)
        return std::nullopt;
    return core_->socket->port();
}

bool PhoneResponder::start(uint16_t port) {
    std::thread ended;
    {
        std::lock_guard threadGuard(threadLock_);
        std::lock_guard guard(core_->lock);
        if (core_->running)
            return true;
        // A thread from before a close() made on that thread itself: it has seen the close and ends.
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                ended = std::move(thread_);
        }
    }
    if (ended.joinable())
        ended.join();

    std::lock_guard threadGuard(threadLock_);
    std::shared_ptr<UDPSocket> socket;
    {
        std::lock_guard guard(core_->lock);
        if (core_->running)
            return true; // another start() came first
        try {
            socket = std::make_shared<UDPSocket>(port, false, false);
        } catch (const Error<SocketError>&) {
            return false;
        }
        core_->socket = socket;
        core_->running = true;
    }
    thread_ = std::thread([core = core_, socket] { core->run(socket); });
    return true;
}

bool PhoneResponder::arm(std::string_view qrText) {
    auto pairing = QrPairing::fromLink(qrText);
    if (!pairing)
        return false;
    std::lock_guard guard(core_->lock);
    if (core_->qr)
        core_->qr->close();
    core_->qr = std::move(pairing);
    core_->qrExpires = core_->clock() + qrLifetime;
    return true;
}

void PhoneResponder::finishQr() {
    std::lock_guard guard(core_->lock);
    if (core_->qr)
        core_->qr->close();
    core_->qr.reset();
}

void PhoneResponder::close() {
    std::thread ending;
    {
        std::lock_guard threadGuard(threadLock_);
        {
            std::lock_guard guard(core_->lock);
            core_->running = false;
            if (core_->socket)
                core_->socket->close(); // wakes the thread's wait at once
            core_->socket.reset();
            if (core_->qr)
                core_->qr->close();
            core_->qr.reset();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            ending = std::move(thread_);
    }
    if (ending.joinable())
        ending.join();
}

std::optional<Bytes> PhoneResponder::handle(const Datagram& datagram) {
    return core_->handle(datagram);
}

void PhoneResponder::Core::run(const std::shared_ptr<UDPSocket>& mine) {
    nameCurrentThread(threadName);
    while (true) {
        bool go, expired = false;
        {
            std::lock_guard guard(lock);
            // A later start() has its own socket and thread; this one only ends.
            go = running && socket == mine;
            if (qr && qrExpires <= clock()) {
                qr->close();
                qr.reset();
                expired = true;
            }
        }
        if (!go)
            return;
        if (expired && callbacks.status)
            callbacks.status(Status::pairingExpired);
        std::optional<Datagram> datagram;
        try {
            datagram = mine->receive(receiveWait);
        } catch (const Error<SocketError>&) {
            continue; // closed: the check above ends the loop
        }
        if (!datagram)
            continue;
        if (auto answer = handle(*datagram))
            mine->send(*answer, datagram->ip, datagram->port);
    }
}

std::optional<Bytes> PhoneResponder::Core::handle(const Datagram& datagram) {
    if (datagram.ip == 0 || (callbacks.accepts && !callbacks.accepts(datagram.ip)))
        return std::nullopt;
    State state = callbacks.state ? callbacks.state() : State();
    std::optional<FindRequest> request = Finder::read(datagram.bytes, token);
    double now = clock();
    if (request) {
        if (computers->removed(request->id))
            return std::nullopt;
        // Anyone who caught the datagram can send it again: it proves the token, not who sends it or
        // when, so a request already answered is neither recorded nor answered again.
        {
            std::lock_guard guard(lock);
            if (answeredBefore(request->nonce, now))
                return std::nullopt;
        }
        computers->saw(request->id, request->name);
    }

    if (!state.cameraReady) {
        if (request && request->wake()) {
            std::string nonce = Hex::encode(request->nonce);
            bool fresh;
            {
                std::lock_guard guard(lock);
                fresh = std::find(seenWakes.begin(), seenWakes.end(), nonce) == seenWakes.end();
                if (fresh) {
                    if (seenWakes.size() >= maxSeenWakes)
                        seenWakes.pop_front();
                    seenWakes.push_back(nonce);
                }
            }
            if (fresh && callbacks.wake)
                callbacks.wake(request->id);
        }
        return std::nullopt;
    }

    {
        std::lock_guard guard(lock);
        if (!mayAnswer(datagram.ip, now))
            return std::nullopt;
    }

    std::optional<Bytes> answer;
    std::optional<Finder::Nonce> nonce; // of the find request answered
    if (request) {
        // While a computer is connected only identify requests are answered, and only with the name.
        if (request->identify() != state.connected)
            return std::nullopt;
        if (!state.connected && state.preferred && *state.preferred != request->id)
            return std::nullopt;
        if (callbacks.named)
            callbacks.named(request->name);
        answer = Finder::found(*request, token, state.connected ? 0 : streamPort, clipName(phoneName));
        nonce = request->nonce;
    } else if (state.connected) {
        return std::nullopt;
    } else {
        // The token-only request cannot say who asks, so it is answered only while no computer is
        // preferred or removed.
        if (!state.preferred && !computers->anyRemoved())
            answer = Finder::answerV1(datagram.bytes, token, streamPort);
        if (answer) {
            nonce = Finder::nonceOf(datagram.bytes);
            std::lock_guard guard(lock);
            if (answeredBefore(*nonce, now))
                return std::nullopt;
        } else {
            std::shared_ptr<QrPairing> pairing;
            {
                std::lock_guard guard(lock);
                if (qr && now < qrExpires)
                    pairing = qr;
            }
            if (pairing)
                answer =
                    pairing->respond(datagram.bytes, token, streamPort, randomBytes(QrChallenge::nonceSize));
        }
    }
    if (answer) {
        std::lock_guard guard(lock);
        answering(datagram.ip, nonce, now);
    }
    return answer;
}

} // namespace tavlo
