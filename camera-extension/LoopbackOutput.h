#pragma once

#include "camera-extension/FrameMailbox.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tavlo {

class ExtensionStream;

// Feeds the source stream to the loopback device labelled like the camera, on its own thread
// "webcam-loopback" so that converting a frame never delays the camera's queue. While a device is open
// it counts as one viewer of the stream (its readers are invisible to us, and with exclusive_caps they
// see the camera only while frames flow). Without a device it looks again every 2 seconds, so a module
// loaded after the service started is found; a device that fails is closed and looked for again.
class LoopbackOutput {
public:
    static constexpr double rescanSeconds = 2;

    // `deviceChanged` gets the device's path once it is written to, and none once it is closed; it runs
    // on the output's thread.
    LoopbackOutput(ExtensionStream& stream, std::string label,
                   std::function<void(std::optional<std::string> path)> deviceChanged = {});
    ~LoopbackOutput();
    LoopbackOutput(const LoopbackOutput&) = delete;
    LoopbackOutput& operator=(const LoopbackOutput&) = delete;

private:
    void run();

    ExtensionStream& stream_;
    const std::string label_;
    const std::function<void(std::optional<std::string>)> deviceChanged_;
    std::shared_ptr<FrameMailbox> mailbox_; // the stream's output while a device is open
    std::thread thread_;
};

} // namespace tavlo
