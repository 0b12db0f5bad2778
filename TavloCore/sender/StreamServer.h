#pragma once

#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/sender/Quality.h"
#include "TavloCore/sender/StreamSnapshot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tavlo {

class StreamServerHooks;

// The phone's end of the stream connection. It listens, serves one computer at a time, proves the
// pairing token, then sends the encoder's output as sealed records: a config record whenever the
// configuration changed, then one frame record per access unit. The computer's receipts pace the
// sending (one frame in flight in start-up, then two), time out a stalled computer, meter the
// delivered rates, drive the bitrate controller and the health shown on the phone.
//
// Lifecycle: construct, start() once, feed setConfig()/offer() from any thread, poll snapshot(),
// close() (final, does not wait), optionally join(), destroy. Destroying a server closes it without
// waiting; its transport thread ends on its own within a quarter of a second.
class StreamServer {
public:
    using Clock = std::function<double()>;

    struct Queued {
        WireRecord frame;
        double since; // when it was offered
        double began; // when it began its way to the computer: `since`, or earlier for a relayed frame
    };
    struct Receipt {
        WireRecord record;
        double at; // when it was read
    };
    struct Sent {
        WireRecord frame;
        double started; // when its sending began
        double written; // when its last byte was handed to the socket
    };
    enum class StreamFailure {
        noVideo, // no frame acknowledged for too long: the camera stopped producing frames
    };

    // `clock` gives the monotonic seconds of every deadline and measurement; tests replace it.
    StreamServer(Bytes token, Quality quality, std::weak_ptr<StreamServerHooks> hooks, uint16_t port,
                 Clock clock = monotonicNow);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Opens the listener, starts the 50 ms watchdog and the transport thread "webcam-transport". False
    // when the listener could not be opened (or start() was called before).
    bool start();

    // The configuration payload (width, height, fps, parameter sets); a changed one is sent before the
    // next frame.
    void setConfig(Bytes config);

    // Queues one encoded access unit. Dropped while no computer is served, while a key frame is awaited
    // and the frame is none, or when it is too large for a record. `began` (this server's clock) is for
    // frames that travel before they reach the server, such as a browser's over its WebSocket: the
    // receipt's round trip, which drives the rate and the health, is measured from then.
    void offer(Bytes data, int64_t pts, bool key, int clockwiseDegrees, std::optional<double> began = {});

    StreamSnapshot snapshot();
    int bitrate() const;
    uint16_t boundPort() const;

    // Stops listening and serving for good. Reports nothing about the session it ends.
    void close();

    // Waits until the transport thread has ended; for owners that must know it is gone. After close().
    void join();

    struct Core;

private:
    std::shared_ptr<Core> core_; // shared with the transport thread, which may outlive this object
    std::thread transport_;      // owner's thread only
};

const char* describe(StreamServer::StreamFailure failure);

} // namespace tavlo
