/*
 * Runs a thread that looks for the labelled device and, while one is open, moves frames from the
 * mailbox into it. An open device means the mailbox is attached to the stream and the stream
 * started; a failed write or a closed mailbox undoes both. Closing the mailbox is what ends the
 * thread, and it also cuts its waits short.
 */
#include "camera-extension/LoopbackOutput.h"

#include "TavloCore/Thread.h"
#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"
#include "camera-extension/LoopbackDevice.h"

#include <cstdio>

namespace tavlo {

// The thread is the last member, so everything run uses exists before it begins.
LoopbackOutput::LoopbackOutput(ExtensionStream& stream, std::string label,
                               std::function<void(std::optional<std::string>)> deviceChanged)
    : stream_(stream), label_(std::move(label)), deviceChanged_(std::move(deviceChanged)),
      mailbox_(std::make_shared<FrameMailbox>()), thread_([this] { run(); }) {}

LoopbackOutput::~LoopbackOutput() {
    // Must come before the join, which would otherwise wait forever.
    mailbox_->close();
    thread_.join();
}

void LoopbackOutput::run() {
    nameCurrentThread("webcam-loopback");
    bool told = false;
    for (;;) {
        auto device = LoopbackDevice::open(label_);
        if (!device) {
            if (!told)
                std::fprintf(stderr, "tavlo-camera: no loopback device \"%s\"; serving local viewers only\n",
                             label_.c_str());
            told = true;
            if (mailbox_->sleep(rescanSeconds))
                return;
            continue;
        }
        std::fprintf(stderr, "tavlo-camera: writing to %s\n", device->path().c_str());
        told = false;
        if (deviceChanged_)
            deviceChanged_(device->path());
        stream_.addOutput(mailbox_);
        stream_.source().startStream();
        bool closed = false;
        for (;;) {
            auto item = mailbox_->take(1.0);
            if (!item) {
                // take gives nothing both on time-out and on closing; a wait of zero seconds tells
                // which.
                closed = mailbox_->sleep(0);
                if (closed)
                    break;
                continue;
            }
            if (item->sample.image &&
                device->write(*item->sample.image, item->hostTimeNs) == LoopbackDevice::Written::failed)
                break;
        }
        stream_.source().stopStream();
        stream_.removeOutput(mailbox_.get());
        // Cleared after the mailbox is detached, so no old frame reaches the next device.
        mailbox_->clear();
        device.reset();
        if (deviceChanged_)
            deviceChanged_(std::nullopt);
        // A device that failed is given time before the next look, so a broken one is not hammered.
        if (closed || mailbox_->sleep(rescanSeconds))
            return;
    }
}

} // namespace tavlo
