/*
 * Passes source frames to each output and hands a sink client's entries to the stream's owner one
 * by one. consumeSampleBuffer takes a waiting entry at once or parks its handler in pending_,
 * where bufferArrived, cancelConsumption or the next consumeSampleBuffer finishes it. Outputs and
 * handlers are called after lock_ is released, so they may call back into the stream.
 */
#include "camera-extension/ExtensionStream.h"

#include "camera-extension/ExtensionClient.h"
#include "camera-extension/ObjectNumbers.h"

#include <algorithm>

namespace tavlo {

ExtensionStream::ExtensionStream(std::string localizedName, Uuid streamID, Direction direction, ClockType,
                                 ExtensionStreamSource& source)
    : objectID_(ObjectNumbers::next()), localizedName_(std::move(localizedName)), streamID_(streamID),
      direction_(direction), source_(source) {}

void ExtensionStream::send(const SampleBuffer& sample, bool discontinuity, uint64_t hostTimeNs) {
    std::vector<std::shared_ptr<StreamOutput>> outputs;
    {
        std::lock_guard guard(lock_);
        // The copy keeps each output alive through the loop. One removed meanwhile may still get
        // this frame.
        outputs = outputs_;
    }
    for (auto& output : outputs)
        output->deliver(objectID_, sample, discontinuity, hostTimeNs);
}

void ExtensionStream::consumeSampleBuffer(std::shared_ptr<ExtensionClient> client, ConsumeHandler handler) {
    std::optional<Pending> replaced;
    std::optional<ExtensionClient::Taken> taken;
    bool nothing = false;
    {
        // Trying to take and parking the handler happen under one lock. Otherwise an entry could
        // arrive between the two, and bufferArrived would find nobody waiting.
        std::lock_guard guard(lock_);
        // At most one consumption waits; an earlier one is answered with none before the new
        // handler runs.
        replaced.swap(pending_);
        if (!client || client->isClosed() || !client->hasQueue(objectID_)) {
            nothing = true;
        } else if ((taken = client->take(objectID_))) {
            consumedFrom_ = client;
        } else {
            // The handler is moved only in this branch, so the calls below still have it.
            pending_ = Pending{std::move(client), std::move(handler)};
        }
    }
    if (replaced)
        replaced->handler(std::nullopt, 0);
    if (nothing)
        handler(std::nullopt, 0);
    else if (taken)
        handler(std::move(taken->sample), taken->sequence);
}

void ExtensionStream::notifyScheduledOutputChanged(ScheduledOutput output) {
    std::shared_ptr<ExtensionClient> client;
    {
        std::lock_guard guard(lock_);
        client = consumedFrom_.lock();
    }
    if (client)
        client->send(ObjectMessage::output(objectID_, output.sequence, output.hostTimeNs));
}

void ExtensionStream::addOutput(std::shared_ptr<StreamOutput> output) {
    std::lock_guard guard(lock_);
    if (std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end())
        outputs_.push_back(std::move(output));
}

void ExtensionStream::removeOutput(const StreamOutput* output) {
    // Holds the output past the lock, as this may be its last owner and its destructor should not
    // run under lock_.
    std::shared_ptr<StreamOutput> removed;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](auto& o) { return o.get() == output; });
        if (it == outputs_.end())
            return;
        removed = std::move(*it);
        outputs_.erase(it);
    }
}

void ExtensionStream::bufferArrived(const ExtensionClient* client) {
    std::optional<Pending> pending;
    std::optional<ExtensionClient::Taken> taken;
    {
        std::lock_guard guard(lock_);
        if (!pending_ || pending_->client.get() != client)
            return;
        taken = pending_->client->take(objectID_);
        // Without an entry the consumption stays parked for the next arrival.
        if (!taken)
            return;
        consumedFrom_ = pending_->client;
        pending.swap(pending_);
    }
    pending->handler(std::move(taken->sample), taken->sequence);
}

void ExtensionStream::cancelConsumption(const ExtensionClient* client) {
    std::optional<Pending> pending;
    {
        std::lock_guard guard(lock_);
        if (!pending_ || (client && pending_->client.get() != client))
            return;
        // Taking the consumption out under the lock is what makes its handler run once, even when
        // an arrival and a cancellation compete.
        pending.swap(pending_);
    }
    pending->handler(std::nullopt, 0);
}

} // namespace tavlo
