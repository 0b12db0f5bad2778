#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/sender/SendWindow.h"
#include "TavloCore/sender/StreamSnapshot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tavlo {

class StreamServerHooks;

// The phone's end of the stream connection. It listens, proves the pairing token with every computer
// that connects (side by side, so a connection that never speaks holds back nobody), serves one
// computer at a time, and sends the encoder's output as sealed records: a config record whenever the
// configuration changed, then one frame record per access unit. The computer's receipts pace the
// sending (one frame in flight in start-up, then as many as the link's round trip needs: SendWindow),
// time out a stalled computer (ReceiptWatchdog), meter the delivered rates (ReceiptMeter), drive the
// bitrate controller and the health shown on the phone. After each metering window the phone's share of
// the glass-to-glass delay (capture to send, and the link's share of the receipts' round trips) goes to
// the computer in a timing record.
//
// Threads: "webcam-accept" accepts, one "webcam-handshake" per connection proves the token,
// "webcam-transport" serves the proven computers in turn (it alone seals and writes), and one
// "webcam-receipts" per session reads the receipts.
//
// Lifecycle: construct, start() once, feed setConfig()/offer() from any thread, poll snapshot(),
// close() (final, does not wait), optionally join(), destroy. Destroying a server closes it without
// waiting; its threads end on their own within a quarter of a second.
class StreamServer {
public:
    using Clock = std::function<double()>;

    struct Queued {
        WireRecord frame;
        double since;                // when it was offered
        std::optional<double> began; // for a relayed frame: when it began its way to the computer
    };
    struct Receipt {
        WireRecord record;
        double at; // when it was read
    };
    using Sent = SendWindow::Sent;
    enum class StreamFailure {
        noVideo, // no frame acknowledged for too long: the camera stopped producing frames
    };

    // `clock` gives the monotonic seconds of every deadline and measurement; tests replace it.
    StreamServer(Bytes token, Quality quality, std::weak_ptr<StreamServerHooks> hooks, uint16_t port,
                 Clock clock = monotonicNow);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Opens the listener, starts the 50 ms watchdog, the accept thread and the transport thread. False
    // when the listener could not be opened (or start() was called before).
    bool start();

    // The configuration payload (width, height, fps, parameter sets); a changed one is sent before the
    // next frame.
    void setConfig(Bytes config);

    // Queues one encoded access unit; `pts` is its capture in microseconds on the server's clock, from
    // which its delay is counted. Dropped while no computer is served, while a key frame is awaited
    // and the frame is none, or when it is too large for a record. `began` (this server's clock) is for
    // frames that travel before they reach the server, such as a browser's over its WebSocket: the
    // receipt's round trip, which drives the rate and the health, is measured from then.
    void offer(Bytes data, int64_t pts, bool key, int clockwiseDegrees, std::optional<double> began = {});

    // Queues one Opus packet of 20 ms captured at `captureUs` (microseconds, the clock of the frames'
    // pts) for an audio record. Sent as it comes, beside the frames, without receipt. Dropped while no
    // computer is served; past maxAudioPending waiting packets the oldest is dropped.
    void offerAudio(Bytes packet, int64_t captureUs);
    static constexpr size_t maxAudioPending = 25; // half a second

    StreamSnapshot snapshot();
    int bitrate() const;
    uint16_t boundPort() const;

    // Stops listening and serving for good. Reports nothing about the session it ends.
    void close();

    // Waits until every thread of the server has ended; for owners that must know they are gone. After
    // close().
    void join();

    struct Core;

private:
    std::shared_ptr<Core> core_; // shared with the server's threads, which may outlive this object
    std::thread transport_;      // owner's thread only
    std::thread accept_;         // owner's thread only
};

const char* describe(StreamServer::StreamFailure failure);

} // namespace tavlo
