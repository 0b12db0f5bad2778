/*
 * Feeds one source stream from two suppliers: pictures consumed from the sink stream's client, and
 * a still idle picture that a 30 Hz timer sends once the sink has been quiet for more than half a
 * second. The two meet in lastFrame_, which handleConsumed writes and frameTick reads. The sink
 * path is a chain that renews itself, consumeNext to handleConsumed and back, with one consumption
 * at a time. Counts, flags and timer have no lock and rely on running on queue_. Both streams are
 * null until makeStreams has run, so create() calls it before handing the device out.
 */
#include "camera-extension/CameraDevice.h"

#include "TavloCore/Clock.h"
#include "TavloCore/StageTrace.h"
#include "TavloCore/video/PictureError.h"
#include "camera-extension/ExtensionClient.h"
#include "camera-extension/Fatal.h"
#include "camera-extension/IdlePicture.h"
#include "camera-extension/SinkSource.h"
#include "camera-extension/StreamSource.h"
#include "camera-extension/interface/HostTime.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/ServiceError.h"

#include <cmath>

namespace tavlo {

namespace {

// The parse result is dereferenced unchecked, so `text` must be a well-formed identifier, as the
// class constants are.
Uuid identifier(const char* text) {
    return *Uuid::parse(text);
}

// In seconds, matching frameDuration of 1/30; also the pause before an empty consumption is tried
// again.
constexpr double tickInterval = 1.0 / 30;
constexpr double tickLeeway = 0.002;

} // namespace

CameraDevice::CameraDevice(Token, const std::string& localizedName)
    : device_(localizedName, identifier(deviceIdentifier), std::nullopt, *this), queue_("webcam.camera"),
      format_(VideoFormat::forImage(pixelFormatI420, width, height)) {}

std::shared_ptr<CameraDevice> CameraDevice::create(const std::string& localizedName) {
    auto device = std::make_shared<CameraDevice>(Token{}, localizedName);
    device->makeStreams();
    return device;
}

CameraDevice::~CameraDevice() {
    if (timer_)
        timer_->cancel();
}

// Cannot move into the constructor: weak_from_this() yields an empty reference until make_shared
// has returned.
void CameraDevice::makeStreams() {
    ExtensionStreamFormat streamFormat{*format_, frameDuration, frameDuration};
    sourceStream_ = std::make_unique<StreamSource>(sourceStreamName, identifier(sourceStreamIdentifier),
                                                   streamFormat, weak_from_this());
    sinkStream_ = std::make_unique<SinkSource>(sinkStreamName, identifier(sinkStreamIdentifier), streamFormat,
                                               weak_from_this());
    // Clients take the last stream as the sink, so the source goes first.
    if (!device_.addStream(sourceStream_->stream()) || !device_.addStream(sinkStream_->stream()))
        Fatal::stop("The camera streams could not be added");
}

ExtensionPropertySet CameraDevice::availableProperties() const {
    return {ExtensionProperty::deviceTransportType, ExtensionProperty::deviceModel,
            ExtensionProperty::deviceOutputs, ExtensionProperty::deviceUsers};
}

ExtensionProperties CameraDevice::deviceProperties(const ExtensionPropertySet& properties) const {
    ExtensionProperties answer;
    if (properties.count(ExtensionProperty::deviceTransportType))
        answer[ExtensionProperty::deviceTransportType] = transportTypeVirtual;
    if (properties.count(ExtensionProperty::deviceModel))
        answer[ExtensionProperty::deviceModel] = std::string(model);
    if (properties.count(ExtensionProperty::deviceOutputs))
        answer[ExtensionProperty::deviceOutputs] = outputs_.text();
    if (properties.count(ExtensionProperty::deviceUsers))
        answer[ExtensionProperty::deviceUsers] = outputs_.usersText();
    return answer;
}

void CameraDevice::setDeviceProperties(const ExtensionProperties&) {}

// Each call counts one viewer, but only the first creates the timer; a second viewer shares it.
void CameraDevice::startStreaming() {
    ++viewers_;
    if (timer_)
        return;
    timer_ = std::make_unique<TimerSource>(queue_, monotonicNow(), tickInterval, tickLeeway, true,
                                           [weak = weak_from_this()] {
                                               // The device owns the timer and the timer its
                                               // handler, so a strong reference here would keep
                                               // both alive for good.
                                               if (auto device = weak.lock())
                                                   device->frameTick();
                                           });
    timer_->resume();
}

void CameraDevice::stopStreaming() {
    // Clamps at zero, so a surplus stop cannot drive the count negative. With 2 viewers a stop
    // leaves 1 and the timer runs on; the next one leaves 0 and ends it.
    if (viewers_ <= 1) {
        viewers_ = 0;
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
    } else {
        --viewers_;
    }
}

void CameraDevice::frameTick() {
    uint64_t now = HostTime::now();
    // With a sink frame 300 ms ago the difference is 300,000,000, within the 500,000,000 of
    // idleAfterNs, and the tick sends nothing.
    if (now - lastFrame_ <= idleAfterNs)
        return; // the sink path publishes the phone's frames
    if (!idleImage_) {
        // Drawn and converted once; afterwards every idle frame is this same picture.
        try {
            idleImage_ = Surface::of(IdlePicture::planar());
        } catch (const Error<PictureError>&) {
            return; // no idle frame this tick; the next one tries again
        } catch (const Error<ServiceError>&) {
            return;
        }
    }
    // Read again instead of reusing `now`: the first idle tick draws the picture in between, and
    // its stamp would be late by that time.
    uint64_t presentation = HostTime::now();
    auto sample = SampleBuffer::forImage(idleImage_, *format_, frameDuration, int64_t(presentation));
    if (!sample)
        return;
    sourceStream_->stream().send(*sample, false, presentation);
}

void CameraDevice::startSinking(std::shared_ptr<ExtensionClient> client) {
    sinkClient_ = std::move(client);
    sinking_ = true;
    // While a chain is still outstanding, it picks up the new client at its next consumeNext;
    // starting another would consume twice in parallel.
    if (!consuming_)
        consumeNext();
}

// Does not touch consuming_: the outstanding consumption still comes back, and consumeNext then
// finds sinking_ false and ends the chain.
void CameraDevice::stopSinking() {
    sinking_ = false;
    sinkClient_.reset();
}

void CameraDevice::consumeNext() {
    if (!sinking_ || !sinkClient_) {
        consuming_ = false;
        return;
    }
    consuming_ = true;
    sinkStream_->stream().consumeSampleBuffer(
        sinkClient_, [weak = weak_from_this()](std::optional<SampleBuffer> sample, uint64_t sequence) {
            auto device = weak.lock();
            if (!device)
                return;
            // Moves the result onto queue_, whichever thread delivered it, before any state is
            // touched. The weak reference lets the device go away while the block waits.
            device->queue_.async([weak, sample = std::move(sample), sequence]() mutable {
                if (auto device = weak.lock())
                    device->handleConsumed(std::move(sample), sequence);
            });
        });
}

void CameraDevice::handleConsumed(std::optional<SampleBuffer> sample, uint64_t sequence) {
    if (!sample) {
        // Nothing was delivered, so wait a tick instead of asking again at once, which could spin.
        // consuming_ stays true meanwhile, so startSinking does not begin a second chain.
        queue_.asyncAfter(tickInterval, [weak = weak_from_this()] {
            if (auto device = weak.lock())
                device->consumeNext();
        });
        return;
    }
    // Set even with no viewers or no image, so a viewer who joins while the sink is active is not
    // shown the idle picture first.
    lastFrame_ = HostTime::now();
    if (viewers_ > 0 && sample->image) {
        // The application's own time is not passed on: viewers get the host clock's.
        uint64_t presentation = HostTime::now();
        auto republished =
            SampleBuffer::forImage(sample->image, *format_, frameDuration, int64_t(presentation));
        // Nanoseconds to whole microseconds, from the application's own time: 1,234,567 becomes
        // 1235.
        if (republished) {
            // Stamped before the send: a viewer may hold the picture before the send returns.
            StageTrace::mark("republished", std::llround(double(sample->presentationNs) / 1e3));
            sourceStream_->stream().send(*republished, false, presentation);
        }
    }
    sample.reset(); // what no viewer holds goes back to the client now
    // Reported for each sample received, republished or not, under the sequence number it was
    // consumed with.
    sinkStream_->stream().notifyScheduledOutputChanged({sequence, HostTime::now()});
    consumeNext();
}

CameraDevice::State CameraDevice::state() {
    State state{};
    // One block on queue_ reads all four values, so they belong to the same moment.
    queue_.sync([&] { state = State{viewers_, timer_ != nullptr, sinking_, lastFrame_}; });
    return state;
}

} // namespace tavlo
