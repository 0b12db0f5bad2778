#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/receiver/HealthReason.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tavlo {

class StreamClientDelegate;

// The computer's end of the stream connection. On a worker thread of its own it connects to the phone,
// proves the pairing token, hands config and frame records to its delegate, answers every frame with an
// ack carrying the smoothed health level, and treats a stream without decoded video as stalled. Every
// attempt that ends in an error is reported with a message; the next one starts a second later, until
// stop().
//
// Lifecycle: construct, start() once, stop() (does not wait), optionally join(), destroy. A stopped
// client never restarts. Destroying a client stops it without waiting: the worker ends on its own
// and never calls the delegate after it has noticed the stop.
class StreamClient {
public:
    using Clock = std::function<double()>;

    // Why an attempt ended, passed up unchanged in a `disconnected` event; the application tells a
    // refused key from a lost connection by this value, never by the text.
    enum class Failure { phoneNotVerified, wrongKey, closed, timedOut, interrupted };

    // The one place where the computer's connection outcomes become the user's sentences.
    static std::string_view text(Failure failure);

    // The text of the wrong-key case.
    static constexpr std::string_view wrongKeyText =
        "This phone did not accept the key. Scan its code again.";

    struct Event {
        enum class Kind {
            streaming,
            health,
            disconnected,
            connecting,
            authenticated,
            waitingForVideo,
            timing
        };

        Kind kind = Kind::connecting;
        // streaming: the last accepted config and the rotation of the first decoded frame
        int width = 0;
        int height = 0;
        int fps = 0;
        int rotation = 0;
        // health: the smoothed level, this window's raw reason, the receiving rate, decoded frames/s
        int level = 0;
        HealthReason reason = HealthReason::none;
        double receivingMbps = 0;
        double decodedFps = 0;
        // timing: the phone's smoothed share of the delay, from a frame's capture to its sending and
        // the link's share of the receipts' round trips (which includes the receipt's way back, so it
        // errs high by one trip across the network); milliseconds. The receiver engine adds its own
        // part, from a frame read to its picture handed to the camera, and the glass-to-glass sum.
        double captureToSendMs = 0;
        double transferMs = 0;
        double computerMs = 0;
        double delayMs = 0;
        // disconnected: why, and its sentence
        Failure failure = Failure::interrupted;
        std::string message;

        static Event streaming(int width, int height, int fps, int rotation);
        static Event health(int level, HealthReason reason, double receivingMbps, double decodedFps);
        static Event disconnected(Failure failure);
        static Event timing(double captureToSendMs, double transferMs);
        static Event connecting() { return of(Kind::connecting); }
        static Event authenticated() { return of(Kind::authenticated); }
        static Event waitingForVideo() { return of(Kind::waitingForVideo); }

        bool operator==(const Event&) const = default;

    private:
        static Event of(Kind kind) {
            Event event;
            event.kind = kind;
            return event;
        }
    };

    // `clock` gives the monotonic seconds of every deadline and measurement; tests replace it.
    StreamClient(uint32_t ip, uint16_t port, Bytes token, std::weak_ptr<StreamClientDelegate> delegate,
                 Clock clock = monotonicNow);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Starts the worker thread "webcam-receiver". Once per client.
    void start();

    // Ends the current attempt at once (a blocked read or write fails) and the run loop without a
    // further attempt or a `disconnected` event for that ending.
    void stop();

    // Waits until the worker thread has ended; for owners that must know it is gone. After stop().
    // From the worker itself (a delegate call) it returns at once.
    void join();

    // The worker has made its last delegate call and is ending: join() would not wait.
    bool finished() const;

    struct Core;

private:
    std::shared_ptr<Core> core_; // shared with the worker, which may outlive this object
    std::thread thread_;         // owner's thread only
};

} // namespace tavlo
