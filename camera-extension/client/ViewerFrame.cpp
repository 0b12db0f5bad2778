/*
 * Owns a viewer's claim on one mapped frame and gives it back to the service once, on release() or
 * destruction. A set mapping_ marks the claim as still held, and moving a frame transfers it.
 */
#include "camera-extension/client/ViewerFrame.h"

#include "camera-extension/client/ObjectConnection.h"

namespace tavlo {

ViewerFrame::ViewerFrame(std::weak_ptr<ObjectConnection> connection, const ObjectMessage& message,
                         std::shared_ptr<SharedMapping> mapping)
    : connection_(std::move(connection)), frame_(message.frame), stream_(message.stream),
      hostTimeNs_(message.hostTime), width_(int(message.width)), height_(int(message.height)),
      stride_(int(message.stride)), pixelFormat_(message.pixelFormat), discontinuity_(message.discontinuity),
      mapping_(std::move(mapping)) {}

ViewerFrame::~ViewerFrame() {
    release();
}

// The members start with their defaults, so the release() inside the assignment finds no mapping
// and sends nothing.
ViewerFrame::ViewerFrame(ViewerFrame&& other) noexcept {
    *this = std::move(other);
}

ViewerFrame& ViewerFrame::operator=(ViewerFrame&& other) noexcept {
    if (this != &other) {
        // The frame held so far is given back before its number is overwritten.
        release();
        connection_ = std::move(other.connection_);
        frame_ = other.frame_;
        stream_ = other.stream_;
        hostTimeNs_ = other.hostTimeNs_;
        width_ = other.width_;
        height_ = other.height_;
        stride_ = other.stride_;
        pixelFormat_ = other.pixelFormat_;
        discontinuity_ = other.discontinuity_;
        mapping_ = std::move(other.mapping_);
        other.connection_.reset();
        other.mapping_.reset();
    }
    return *this;
}

void ViewerFrame::release() {
    if (!mapping_)
        return;
    // The pixels are let go before the message is sent, because the service may reuse them
    // afterwards.
    mapping_.reset();
    if (auto connection = connection_.lock())
        connection->post(ObjectMessage::release(frame_));
    connection_.reset();
}

} // namespace tavlo
