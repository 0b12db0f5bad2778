/*
 * Wraps one link to the service, opened on demand, and turns each operation into a request sent
 * over it. Requests go through connection(), which reuses a live link or replaces a closed one, so
 * a call made after the service restarted reaches the new process. Failures come back as an empty,
 * null, zero or false result, except from property(), which throws. lock_ guards the pointer to
 * the link, not the exchange itself: requests run after it is released.
 */
#include "camera-extension/client/ObjectClient.h"

#include "camera-extension/client/SinkQueue.h"
#include "camera-extension/client/ViewerFrame.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SoundRing.h"

namespace tavlo {

ObjectClient::ObjectClient(std::string socketPath) : path_(std::move(socketPath)) {}

ObjectClient::~ObjectClient() {
    disconnect();
}

// lock_ stays held while opening, so two threads that find the link closed do not each open one.
// The returned pointer keeps the link alive for its caller even if another thread replaces or
// drops it meanwhile.
std::shared_ptr<ObjectConnection> ObjectClient::connection() {
    std::lock_guard guard(lock_);
    if (!connection_ || !connection_->isOpen())
        connection_ = ObjectConnection::open(path_);
    return connection_;
}

bool ObjectClient::connect() {
    try {
        return connection()->isOpen();
    } catch (const Error<ObjectError>&) {
        return false;
    }
}

int64_t ObjectClient::servicePid() {
    std::shared_ptr<ObjectConnection> link;
    {
        // Read directly rather than through connection(), so that asking for the pid does not open
        // a link.
        std::lock_guard guard(lock_);
        link = connection_;
    }
    return link ? link->peerPid() : 0;
}

void ObjectClient::disconnect() {
    std::shared_ptr<ObjectConnection> gone;
    {
        std::lock_guard guard(lock_);
        // Taken out under the lock but closed after it, so other threads do not wait on lock_ for
        // the close.
        gone.swap(connection_);
    }
    if (gone)
        gone->close();
}

// A refusal and a lost connection both become none here; a caller that must tell them apart uses
// property().
std::optional<ObjectConnection::Reply> ObjectClient::ask(const ObjectMessage& message) {
    try {
        return connection()->request(message, replyTimeout);
    } catch (const Error<ObjectError>&) {
        return std::nullopt;
    }
}

Bytes ObjectClient::property(uint32_t object, uint32_t selector) {
    return connection()->request(ObjectMessage::getProperty(object, selector), replyTimeout).data;
}

std::optional<Bytes> ObjectClient::propertyData(uint32_t object, uint32_t selector) {
    auto reply = ask(ObjectMessage::getProperty(object, selector));
    if (!reply)
        return std::nullopt;
    return std::move(reply->data);
}

std::shared_ptr<SinkQueue> ObjectClient::copyBufferQueue(uint32_t stream) {
    try {
        // Kept in a local because the queue must announce its entries on the link its ring came
        // from; a second connection() call could return a newer one.
        auto link = connection();
        auto reply =
            link->request(ObjectMessage::streamOnly(ObjectMessage::Type::copyQueue, stream), replyTimeout);
        auto ring = SinkRing::attach(std::move(reply.descriptor));
        return std::make_shared<SinkQueue>(std::move(link), stream, std::move(ring));
    } catch (const Error<ObjectError>&) {
        return nullptr;
    }
}

std::shared_ptr<SoundRing> ObjectClient::soundRing() {
    try {
        auto reply = connection()->request(
            ObjectMessage::getProperty(ObjectSelector::systemObject, ObjectSelector::soundRing),
            replyTimeout);
        return SoundRing::attach(std::move(reply.descriptor));
    } catch (const Error<ObjectError>&) {
        return nullptr;
    }
}

bool ObjectClient::authorize(uint32_t stream) {
    return ask(ObjectMessage::streamOnly(ObjectMessage::Type::authorize, stream)).has_value();
}

bool ObjectClient::start(uint32_t device, uint32_t stream) {
    return ask(ObjectMessage::streamRequest(ObjectMessage::Type::start, device, stream)).has_value();
}

bool ObjectClient::startStream(uint32_t device, uint32_t stream) {
    // If authorize() fails, no start request is sent.
    return authorize(stream) && start(device, stream);
}

bool ObjectClient::stopStream(uint32_t device, uint32_t stream) {
    return ask(ObjectMessage::streamRequest(ObjectMessage::Type::stop, device, stream)).has_value();
}

std::optional<ViewerFrame> ObjectClient::nextFrame(double timeout) {
    try {
        return connection()->nextFrame(timeout);
    } catch (const Error<ObjectError>&) {
        return std::nullopt;
    }
}

std::optional<ObjectConnection::Output> ObjectClient::lastOutput() {
    std::shared_ptr<ObjectConnection> link;
    {
        std::lock_guard guard(lock_);
        link = connection_;
    }
    if (!link)
        return std::nullopt;
    // A failure here is ignored: closing a link does not clear its last output, so it can still be
    // reported.
    try {
        link->poll();
    } catch (const Error<ObjectError>&) {
    }
    return link->lastOutput();
}

} // namespace tavlo
