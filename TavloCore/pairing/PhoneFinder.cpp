/*
 * Runs the search for one phone as a cycle driven by poll. A poll refreshes the network list when
 * due, builds requests around a new nonce when due, sends them, and hands waiting datagrams to
 * examine, which tries them against the remembered nonces. The requests stay in request1_ and
 * request2_ between cycles so that the host sweep can send them on the polls in between. introduce
 * and mode may be called before start, and what they set survives stop.
 */
#include "TavloCore/pairing/PhoneFinder.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/FindFlags.h"

#include <algorithm>

namespace tavlo {

PhoneFinder::PhoneFinder(uint16_t targetPort, Clock clock, Scanner scanner)
    : clock_(std::move(clock)), scanner_(std::move(scanner)), targetPort_(targetPort) {}

PhoneFinder::~PhoneFinder() = default;

void PhoneFinder::introduce(ByteView id, std::string_view computer) {
    identity_.assign(id.begin(), id.end());
    name_ = clipName(computer);
}

void PhoneFinder::mode(uint8_t flags) {
    if (flags == flags_)
        return;
    flags_ = flags;
    // Zero counts as never sent, so the next poll builds requests with the new flags under a new
    // nonce. Setting the same flags again returns above and does not disturb the pace.
    lastSent_ = 0;
}

void PhoneFinder::start(ByteView token) {
    if (running())
        return;
    token_.assign(token.begin(), token.end());
    socket_ = std::make_unique<UDPSocket>(0, true, true);
    // With both times at zero the first poll scans and then sends, so its broadcasts already have
    // addresses to go to.
    lastSent_ = 0;
    lastScan_ = 0;
    nonces_.clear();
}

void PhoneFinder::stop() {
    if (socket_)
        socket_->close();
    socket_.reset();
    token_.clear();
    nonces_.clear();
    broadcasts_.clear();
    request1_.clear();
    request2_.clear();
}

void PhoneFinder::sendRequests(uint32_t ip) {
    if (!request2_.empty())
        socket_->send(request2_, ip, targetPort_);
    if (!request1_.empty())
        socket_->send(request1_, ip, targetPort_);
}

std::optional<FoundPhone> PhoneFinder::poll(const std::vector<uint32_t>& extraTargets) {
    if (!running())
        return std::nullopt;
    double now = clock_();

    if (lastScan_ == 0 || now - lastScan_ >= scanInterval) {
        LocalNetwork::Scan scan = scanner_();
        broadcasts_ = std::move(scan.broadcasts);
        sweep_.update(scan.hosts);
        lastScan_ = now;
    }

    if (lastSent_ == 0 || now - lastSent_ >= cycleInterval) {
        Finder::Nonce nonce{};
        Bytes random = randomBytes(nonce.size());
        std::copy(random.begin(), random.end(), nonce.begin());
        nonces_.push_back(nonce);
        // At one nonce a second, an answer to any of the last four requests still counts; older
        // ones no longer match.
        if (nonces_.size() > rememberedNonces)
            nonces_.pop_front();
        // Cleared first so that an identity that is no longer 8 bytes leaves no old version-2
        // request for sendRequests to repeat.
        request2_.clear();
        if (identity_.size() == 8) {
            Finder::ComputerId id{};
            std::copy(identity_.begin(), identity_.end(), id.begin());
            request2_ = Finder::requestV2(token_, nonce, flags_, id, name_);
        }
        // A version-1 request has no flags byte and cannot say that only the name is wanted, so
        // none goes out in identify mode.
        request1_ = (flags_ & FindFlags::identify) ? Bytes() : Finder::requestV1(token_, nonce);
        for (uint32_t ip : broadcasts_)
            sendRequests(ip);
        for (uint32_t ip : extraTargets)
            sendRequests(ip);
        lastSent_ = now;
    }

    // Runs on every poll, not once a cycle: eight hosts every 200 ms make up to 40 a second.
    for (uint32_t ip : sweep_.next(sweepPerPoll))
        sendRequests(ip);

    return socket_->firstWaiting(readsPerPoll, [this](const Datagram& datagram) { return examine(datagram); });
}

std::optional<FoundPhone> PhoneFinder::examine(const Datagram& datagram) const {
    const Bytes& bytes = datagram.bytes;
    if (bytes.size() <= 25 || datagram.ip == 0 || nonces_.empty())
        return std::nullopt;
    for (const Finder::Nonce& nonce : nonces_) {
        // A version-1 answer has 58 bytes, one less than the shortest version-2 answer, and so
        // goes straight to the version-1 reader.
        if (bytes.size() >= Finder::answerV2MinSize &&
            bytes.size() <= Finder::answerV2MinSize + maxPairingName) {
            if (auto answer = Finder::readResponseV2(bytes, token_, nonce)) {
                // A port-0 answer says the phone is there but offers no stream: only the name is wanted
                // in identify mode; otherwise keep asking.
                if (answer->port != 0 || (flags_ & FindFlags::identify))
                    return FoundPhone{datagram.ip, answer->port, token_, answer->name};
                continue;
            }
        }
        if (auto port = Finder::readResponseV1(bytes, token_, nonce))
            return FoundPhone{datagram.ip, *port, token_, ""};
    }
    return std::nullopt;
}

} // namespace tavlo
