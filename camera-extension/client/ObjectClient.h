#pragma once

#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/client/ObjectConnection.h"
#include "camera-extension/interface/CameraSocketPath.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavlo {

class ViewerFrame;

// A client of the camera service's object interface. It connects on first use and again after the
// service went away; a queue copied over a connection that has since ended stays dead.
class ObjectClient : public CameraObjects {
public:
    static constexpr double replyTimeout = 2.0;

    explicit ObjectClient(std::string socketPath = CameraSocketPath::socket());
    ~ObjectClient() override;

    std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) override;
    // The same, telling why there is none: throws Error<ObjectError> (refused: the service answered
    // that it has no such property).
    Bytes property(uint32_t object, uint32_t selector);
    std::shared_ptr<SinkQueue> copyBufferQueue(uint32_t stream) override;
    std::shared_ptr<SoundRing> soundRing() override;
    // Asks to be the stream's client, then starts it, as a camera client does.
    bool startStream(uint32_t device, uint32_t stream) override;
    bool stopStream(uint32_t device, uint32_t stream) override;

    // The two halves of startStream.
    bool authorize(uint32_t stream);
    bool start(uint32_t device, uint32_t stream);

    // The next frame of a stream this client started, waiting up to `timeout` seconds; none on time-out
    // or when the service is gone.
    std::optional<ViewerFrame> nextFrame(double timeout);
    // The last sink entry the service reported as output.
    std::optional<ObjectConnection::Output> lastOutput();

    // The process serving the connection (its credentials, as the kernel gives them); 0 when no
    // connection is open.
    int64_t servicePid();

    // Whether a connection is open, opening one if needed.
    bool connect();
    void disconnect();

private:
    // The open connection, opening one if needed; throws Error<ObjectError> unavailable.
    std::shared_ptr<ObjectConnection> connection();
    // A request's reply; none for every failure.
    std::optional<ObjectConnection::Reply> ask(const ObjectMessage& message);

    const std::string path_;
    std::mutex lock_;
    std::shared_ptr<ObjectConnection> connection_; // guarded by lock_
};

} // namespace tavlo
