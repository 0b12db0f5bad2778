/*
 * Moves pictures both ways over one client's socket. On the way in, copyQueue makes a ring,
 * announce records each written entry with its picture's descriptor, and take maps the oldest one
 * into a Surface whose end sends `released` back. On the way out, deliver numbers a frame and
 * holds it in framesOut_ until releaseFrame or close lets it go. The queue, the mapping cache and
 * the held frames share lock_; messages are sent only after it is given up, since the end of a
 * Surface can itself send one.
 */
#include "camera-extension/ExtensionClient.h"

#include "TavloCore/StageTrace.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/video/PixelBuffer.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/SeqPacket.h"

#include <cmath>

namespace tavlo {

namespace {

// Limits of a picture description from a client; anything larger is not a picture of ours.
constexpr uint32_t maxSide = 16384;

} // namespace

ExtensionClient::ExtensionClient(UniqueFd socket, uid_t uid, pid_t pid)
    : uid_(uid), pid_(pid), socket_(socket.release()) {}

ExtensionClient::~ExtensionClient() = default;

// A thrown SocketError counts the same as any result other than done, so a caller on any thread
// needs no handling of its own for a connection that ends meanwhile.
bool ExtensionClient::send(const ObjectMessage& message, int descriptor) {
    try {
        auto use = socket_.use();
        return SeqPacket::send(use.fd(), message.encoded(), descriptor) == SeqPacket::Result::done;
    } catch (const Error<SocketError>&) {
        return false;
    }
}

// Untaken entries are dropped here without a `released` message, unlike in dropQueue, because the
// socket is closed first.
void ExtensionClient::close() {
    socket_.close();
    std::map<uint64_t, std::shared_ptr<const Surface>> frames;
    std::optional<Queue> queue;
    {
        std::lock_guard guard(lock_);
        frames.swap(framesOut_);
        queue.swap(queue_);
        pictures_.clear();
    }
    // Released here, outside the lock: releasing a picture of this client calls back into it.
}

int ExtensionClient::copyQueue(uint32_t stream, uint32_t capacity) {
    // Made before the old queue is touched: if this throws, the client keeps its earlier ring and
    // everything it announced there.
    auto ring = SinkRing::create(capacity);
    // Read before the move below, which leaves `ring` null. The descriptor still belongs to the
    // ring, so the caller must not close it.
    int fd = ring->fd();
    std::vector<uint64_t> dropped;
    {
        std::lock_guard guard(lock_);
        dropped = dropQueueLocked();
        queue_.emplace(stream, std::move(ring));
    }
    for (uint64_t buffer : dropped)
        sendReleased(buffer);
    return fd;
}

void ExtensionClient::dropQueue(uint32_t stream) {
    std::vector<uint64_t> dropped;
    {
        std::lock_guard guard(lock_);
        if (!queue_ || queue_->stream != stream)
            return;
        dropped = dropQueueLocked();
    }
    for (uint64_t buffer : dropped)
        sendReleased(buffer);
}

// Call with lock_ held. The picture identifiers exist only in the ring's slots, so they are read
// before the reset destroys it. They are returned instead of sent, so that the caller can send
// after unlocking.
std::vector<uint64_t> ExtensionClient::dropQueueLocked() {
    std::vector<uint64_t> buffers;
    if (!queue_)
        return buffers;
    for (auto& [sequence, picture] : queue_->announced)
        buffers.push_back(queue_->ring->read(sequence).buffer);
    queue_.reset();
    return buffers;
}

bool ExtensionClient::hasQueue(uint32_t stream) {
    std::lock_guard guard(lock_);
    return queue_ && queue_->stream == stream;
}

bool ExtensionClient::asksForStream() {
    // The lock covers queue_ alone; `starts` has none and ties this method to the object
    // interface's thread.
    std::lock_guard guard(lock_);
    return !starts.empty() || queue_.has_value();
}

// A new ring expects sequence 0, then 1, 2 and so on without gaps. With a capacity of 3 and
// entries 0 to 2 untaken, entry 3 is refused until take removes one. A refusal changes nothing in
// the queue, and the descriptor closes with the parameter. Whether the picture is usable is
// decided later, in take.
bool ExtensionClient::announce(uint32_t stream, uint64_t sequence, UniqueFd picture) {
    std::lock_guard guard(lock_);
    if (!queue_ || queue_->stream != stream || sequence != queue_->nextAnnounce ||
        queue_->announced.size() >= queue_->ring->capacity())
        return false;
    queue_->announced.emplace_back(sequence, std::move(picture));
    ++queue_->nextAnnounce;
    return true;
}

std::optional<ExtensionClient::Taken> ExtensionClient::take(uint32_t stream) {
    SinkRing::Entry entry;
    uint64_t sequence;
    std::shared_ptr<SharedMapping> mapping;
    {
        std::lock_guard guard(lock_);
        if (!queue_ || queue_->stream != stream || queue_->announced.empty())
            return std::nullopt;
        sequence = queue_->announced.front().first;
        UniqueFd picture = std::move(queue_->announced.front().second);
        queue_->announced.pop_front();
        // A local copy, so what is checked below is also what is used, even if the client writes
        // the slot again.
        entry = queue_->ring->read(sequence);
        // The entry is read before the count moves on: only then may the client write that slot again.
        queue_->ring->setReadCount(sequence + 1);
        // The size limits stand before the casts to int: sides up to 16384 and a stride up to
        // 32768 cannot turn negative. The layout check relies on that.
        bool plausible =
            entry.sequence == sequence && entry.pixelFormat == pixelFormatI420 && entry.width <= maxSide &&
            entry.height <= maxSide && entry.stride <= 2 * maxSide &&
            PixelBuffer::Layout::plausible(int(entry.width), int(entry.height), int(entry.stride)) && picture;
        if (plausible) {
            try {
                mapping = pictures_.get(std::move(picture),
                                        PixelBuffer::Layout::size(int(entry.stride), int(entry.height)));
            } catch (const Error<ObjectError>&) {
                // A picture that cannot be mapped ends up like an implausible one: a null mapping,
                // handled once below.
                mapping.reset();
            }
        }
    }
    Taken taken{SampleBuffer{}, sequence};
    taken.sample.presentationNs = entry.presentationNs;
    // Nanoseconds become rounded microseconds: 33,366,667 gives 33,367. Entries without a usable
    // picture are marked too.
    StageTrace::mark("consumed", std::llround(double(entry.presentationNs) / 1e3));
    if (!mapping) {
        // Nothing to show, but the entry counts as consumed and its picture goes back at once.
        sendReleased(entry.buffer);
        return taken;
    }
    // Weak, so a frame still in use elsewhere does not keep a departed client alive; its release
    // message is then skipped.
    std::weak_ptr<ExtensionClient> owner = weak_from_this();
    uint64_t buffer = entry.buffer;
    // Pointer and descriptor are fetched first because the mapping is moved in the same argument
    // list that uses them, and the order of evaluating arguments is not fixed.
    const uint8_t* data = mapping->data();
    int fd = mapping->fd();
    taken.sample.image =
        std::shared_ptr<const Surface>(new Surface(std::move(mapping), fd, data, int(entry.width),
                                                   int(entry.height), int(entry.stride), entry.pixelFormat),
                                       [owner, buffer](const Surface* surface) {
                                           // The surface gives up its mapping before the client
                                           // hears that it may reuse the picture.
                                           delete surface;
                                           if (auto client = owner.lock())
                                               client->sendReleased(buffer);
                                       });
    taken.sample.format = VideoFormat::forImage(entry.pixelFormat, int(entry.width), int(entry.height));
    return taken;
}

void ExtensionClient::sendReleased(uint64_t buffer) {
    send(ObjectMessage::released(buffer));
}

// The frame is entered in framesOut_ before it is sent, so a very quick release already finds it.
// If frames 1 and 2 are held, the next one is dropped without using a number; once 1 is released,
// the following frame becomes 3. A failed send takes the entry out again, or it would use up one
// of the two places.
void ExtensionClient::deliver(uint32_t stream, const SampleBuffer& sample, bool discontinuity,
                              uint64_t hostTimeNs) {
    if (!sample.image)
        return;
    uint64_t frame;
    {
        std::lock_guard guard(lock_);
        if (framesOut_.size() >= maxFramesOut)
            return;
        frame = nextFrame_++;
        framesOut_.emplace(frame, sample.image);
    }
    ObjectMessage message;
    message.type = ObjectMessage::Type::frame;
    message.stream = stream;
    message.frame = frame;
    message.hostTime = hostTimeNs;
    message.width = uint32_t(sample.image->width());
    message.height = uint32_t(sample.image->height());
    message.stride = uint32_t(sample.image->stride());
    message.pixelFormat = sample.image->pixelFormat();
    message.discontinuity = discontinuity;
    if (!send(message, sample.image->fd()))
        releaseFrame(frame);
}

void ExtensionClient::releaseFrame(uint64_t frame) {
    std::shared_ptr<const Surface> held;
    {
        std::lock_guard guard(lock_);
        auto it = framesOut_.find(frame);
        // An unknown number is ignored, for instance a second release of the same frame or one
        // that comes after close.
        if (it == framesOut_.end())
            return;
        held = std::move(it->second);
        framesOut_.erase(it);
    }
    // `held` goes here, outside the lock: it may be the last hold of a client's picture.
}

} // namespace tavlo
