#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tavlo {

class SavedComputers;
struct Datagram;

// The phone's answering side of discovery and QR pairing: a UDP port served by the thread
// "webcam-pairing", which answers find requests for this phone's token and the QR requests of a scanned
// code, records every computer that looks for the phone, and passes wake requests to the owner. The
// owner's choices (acceptable peers, camera readiness, a connected computer, a preferred computer) come
// from its callbacks, all of which run on that thread without any lock of the responder held.
class PhoneResponder {
public:
    struct State {
        bool cameraReady = false;             // the camera and the stream server run
        bool connected = false;               // a computer is being served
        std::optional<std::string> preferred; // the only computer that may connect
    };

    // What the responder reports for the phone's screen, which words it.
    enum class Status {
        pairingExpired, // an armed QR pairing went unmatched for its whole lifetime
    };

    // Callbacks left empty count as: a default State, every sender accepted, nothing to report.
    struct Callbacks {
        std::function<State()> state;                       // asked once per datagram
        std::function<bool(uint32_t ip)> accepts;           // filters senders (host-order IPv4)
        std::function<void(const std::string& id)> wake;    // a computer asks the phone to start its camera
        std::function<void(const std::string& name)> named; // the computer about to be answered
        std::function<void(Status status)> status;          // a status for the phone's screen
    };

    using Clock = std::function<double()>;

    static constexpr double qrLifetime = 120;
    static constexpr double replyInterval = 0.15;        // least time between two answers to one address
    static constexpr size_t maxAnsweredAddresses = 1024; // answered within replyInterval
    // A find request whose nonce was answered this recently is a replay, and so is refused.
    static constexpr double replayWindow = 60;
    static constexpr size_t maxAnsweredNonces = 4096;
    static constexpr double receiveWait = 0.5;
    static constexpr size_t maxSeenWakes = 64;
    static constexpr const char* threadName = "webcam-pairing";

    // `clock` gives monotonic seconds; tests replace it.
    PhoneResponder(Bytes token, std::shared_ptr<SavedComputers> computers, std::string phoneName,
                   uint16_t streamPort, Callbacks callbacks, Clock clock = monotonicNow);
    // Closes and waits for the thread (unless called on it).
    ~PhoneResponder();
    PhoneResponder(const PhoneResponder&) = delete;
    PhoneResponder& operator=(const PhoneResponder&) = delete;

    // The bound UDP port while running.
    std::optional<uint16_t> port();

    // Opens the socket (0: any port) and starts the thread; true also when running already, false when
    // the socket cannot be opened.
    bool start(uint16_t port);

    // Accepts one QR pairing for the next 120 s, replacing any armed one; false for a text that is not a
    // pairing link.
    bool arm(std::string_view qrText);

    void finishQr();

    // Stops: closes the socket, ends the QR pairing and waits for the thread (unless called on it).
    void close();

    // The answer to one received datagram, with every rule applied and every callback made, as the
    // receive loop does before sending it back to the sender.
    std::optional<Bytes> handle(const Datagram& datagram);

private:
    struct Core;

    std::shared_ptr<Core> core_; // shared with the receive thread, which may outlive a close on itself
    std::mutex threadLock_;      // taken before the core's lock, never while joining
    std::thread thread_;         // guarded by threadLock_
};

} // namespace tavlo
