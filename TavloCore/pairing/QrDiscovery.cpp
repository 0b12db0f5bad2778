/*
 * Searches for the phone that scanned a code: begin() makes the socket and a random challenge,
 * then poll() refreshes the local networks when due, sends requests and hands received datagrams
 * to examine(). The requests for the current and the previous code are kept as bytes, so that the
 * sweep over single hosts can send them between two broadcast cycles. A valid answer, an expired
 * code and a direct cancel() all lead to the same cleared state, in which poll() returns nothing
 * until the next begin().
 */
#include "TavloCore/pairing/QrDiscovery.h"

#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/UDPSocket.h"

#include <algorithm>

namespace tavlo {

namespace {

template <class Array>
Array randomArray() {
    Bytes bytes = randomBytes(std::tuple_size_v<Array>);
    Array out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

} // namespace

QrDiscovery::QrDiscovery(uint16_t targetPort, Clock clock, Scanner scanner)
    : clock_(std::move(clock)), scanner_(std::move(scanner)), targetPort_(targetPort) {}

// Defined here because the header only forward-declares UDPSocket, and unique_ptr needs the full
// type to delete it.
QrDiscovery::~QrDiscovery() = default;

std::string QrDiscovery::begin() {
    if (!socket_)
        socket_ = std::make_unique<UDPSocket>(0, true, true);
    double now = clock_();
    previous_ = challenge_;
    challenge_.emplace(now, randomArray<QrChallenge::Session>(), randomArray<QrChallenge::Secret>());
    created_ = now;
    // Zero means not yet done for this code, so the next poll() scans and sends at once.
    lastSent_ = 0;
    lastScan_ = 0;
    return challenge_->qrText();
}

bool QrDiscovery::active() const {
    return challenge_ && challenge_->active(clock_());
}

double QrDiscovery::age() const {
    return clock_() - created_;
}

// Needs a socket, which poll() checks before it calls this. An empty message means that code has
// no request to send.
void QrDiscovery::sendRequests(uint32_t ip) {
    if (!current_.empty())
        socket_->send(current_, ip, targetPort_);
    if (!earlier_.empty())
        socket_->send(earlier_, ip, targetPort_);
}

std::optional<FoundPhone> QrDiscovery::poll(const std::vector<uint32_t>& extraTargets) {
    if (!socket_ || !challenge_)
        return std::nullopt;
    double now = clock_();
    if (!challenge_->active(now)) {
        cancel();
        return std::nullopt;
    }
    if (previous_ && !previous_->active(now))
        previous_.reset();

    if (lastScan_ == 0 || now - lastScan_ >= scanInterval) {
        LocalNetwork::Scan scan = scanner_();
        broadcasts_ = std::move(scan.broadcasts);
        sweep_.update(scan.hosts);
        lastScan_ = now;
    }

    // Polled every 200 ms, the 0.75 s are reached at the fourth poll after a send, so broadcasts
    // go out about every 0.8 s.
    if (lastSent_ == 0 || now - lastSent_ >= broadcastInterval) {
        current_ = challenge_->next(now, randomBytes(QrChallenge::nonceSize)).value_or(Bytes());
        earlier_ =
            previous_ ? previous_->next(now, randomBytes(QrChallenge::nonceSize)).value_or(Bytes()) : Bytes();
        for (uint32_t ip : broadcasts_)
            sendRequests(ip);
        for (uint32_t ip : extraTargets)
            sendRequests(ip);
        lastSent_ = now;
    }

    // The sweep reuses the requests of the last broadcast cycle: their nonces stay valid for 5 s.
    for (uint32_t ip : sweep_.next(sweepPerPoll))
        sendRequests(ip);

    return socket_->firstWaiting(readsPerPoll, [this](const Datagram& datagram) { return examine(datagram); });
}

std::optional<FoundPhone> QrDiscovery::examine(const Datagram& datagram) {
    if (!challenge_ || datagram.bytes.size() != QrChallenge::answerSize || datagram.ip == 0)
        return std::nullopt;
    double now = clock_();
    auto paired = challenge_->accept(datagram.bytes, now);
    // The phone may have scanned the code that was shown before the last begin().
    if (!paired && previous_)
        paired = previous_->accept(datagram.bytes, now);
    if (!paired)
        return std::nullopt;
    cancel();
    return FoundPhone{datagram.ip, paired->port, paired->token, ""};
}

// lastSent_ and lastScan_ are left alone because begin() resets them; created_ stays too, so age()
// keeps counting.
void QrDiscovery::cancel() {
    if (socket_)
        socket_->close();
    socket_.reset();
    challenge_.reset();
    previous_.reset();
    broadcasts_.clear();
    current_.clear();
    earlier_.clear();
}

} // namespace tavlo
