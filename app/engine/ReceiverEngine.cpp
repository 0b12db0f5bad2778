#include "app/engine/ReceiverEngine.h"

#include "TavloCore/Clock.h"
#include "TavloCore/pairing/FindFlags.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "TavloCore/receiver/StreamClient.h"
#include "app/engine/ComputerIdentity.h"

namespace tavlo {

std::shared_ptr<ReceiverEngine> ReceiverEngine::create() {
    return create(Options{PairingPorts::discovery, ComputerIdentity::loadOrCreateIdentifier(),
                          ComputerIdentity::computerName(), LocalNetwork::scan});
}

std::shared_ptr<ReceiverEngine> ReceiverEngine::create(Options options) {
    std::shared_ptr<ReceiverEngine> engine(new ReceiverEngine(std::move(options)));
    engine->startTimer(); // needs the engine's own weak reference, so not in the constructor
    return engine;
}

ReceiverEngine::ReceiverEngine(Options options)
    : options_(std::move(options)),
      qr_(std::make_unique<QrDiscovery>(options_.discoveryPort, monotonicNow, options_.scanner)),
      finder_(makeFinder()), identifier_(makeFinder()),
      work_(std::make_unique<DispatchQueue>("webcam.discovery")) {
    identifier_->mode(FindFlags::identify);
}

ReceiverEngine::~ReceiverEngine() {
    timer_.reset();
    work_.reset(); // waits for a tick under way; nothing else runs on the queue afterwards
    if (client_)
        client_->stop();
}

std::unique_ptr<PhoneFinder> ReceiverEngine::makeFinder() const {
    auto finder = std::make_unique<PhoneFinder>(options_.discoveryPort, monotonicNow, options_.scanner);
    finder->introduce(options_.identity, options_.computerName);
    return finder;
}

void ReceiverEngine::startTimer() {
    std::weak_ptr<ReceiverEngine> weak = weak_from_this();
    timer_ = std::make_unique<TimerSource>(*work_, monotonicNow(), tickInterval, 0, false, [weak] {
        if (auto engine = weak.lock())
            engine->tick();
    });
    timer_->resume();
}

void ReceiverEngine::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

void ReceiverEngine::tick() {
    if (qr_->active()) {
        if (qr_->age() > codeRenewal) {
            try {
                std::string code = qr_->begin();
                if (callbacks_.onCode)
                    callbacks_.onCode(code);
            } catch (const std::exception&) {
                // a new code could not be made; the current one stays until its own end
            }
        }
        if (auto phone = qr_->poll(); phone && callbacks_.onPaired)
            callbacks_.onPaired(*phone);
    }
    if (finder_->running()) {
        if (auto phone = finder_->poll()) {
            if (phone->port != 0)
                finder_->stop();
            if (callbacks_.onFound)
                callbacks_.onFound(*phone);
        }
    }
    for (auto& watcher : watchers_) {
        auto phone = watcher->poll();
        if (!phone || phone->port == 0)
            continue;
        stopWatchers();
        if (callbacks_.onFound)
            callbacks_.onFound(*phone);
        break;
    }
    if (identifier_->running()) {
        if (auto phone = identifier_->poll()) {
            identifier_->stop();
            if (callbacks_.onFound)
                callbacks_.onFound(*phone);
        }
    }
}

void ReceiverEngine::stopWatchers() {
    for (auto& watcher : watchers_)
        watcher->stop();
    watchers_.clear();
}

void ReceiverEngine::beginCode() {
    work_->async([weak = weak_from_this()] {
        auto engine = weak.lock();
        if (!engine)
            return;
        try {
            std::string code = engine->qr_->begin();
            if (engine->callbacks_.onCode)
                engine->callbacks_.onCode(code);
        } catch (const std::exception&) {
            // no code this time: the owner sees no onCode and may ask again
        }
    });
}

void ReceiverEngine::cancelCode() {
    work_->async([weak = weak_from_this()] {
        if (auto engine = weak.lock())
            engine->qr_->cancel();
    });
}

void ReceiverEngine::watch(std::vector<Bytes> tokens) {
    work_->async([weak = weak_from_this(), tokens = std::move(tokens)] {
        auto engine = weak.lock();
        if (!engine)
            return;
        engine->stopWatchers();
        {
            std::lock_guard guard(engine->state_);
            if (engine->streamToken_)
                return; // no watching while a connection is current or being made
        }
        for (const Bytes& token : tokens) {
            auto watcher = engine->makeFinder();
            try {
                watcher->start(token);
            } catch (const std::exception&) {
                continue; // a finder that cannot start is left out
            }
            engine->watchers_.push_back(std::move(watcher));
        }
    });
}

void ReceiverEngine::wake(Bytes token) {
    work_->async([weak = weak_from_this(), token = std::move(token)] {
        auto engine = weak.lock();
        if (!engine)
            return;
        engine->finder_->stop();
        engine->finder_->mode(FindFlags::wake);
        try {
            engine->finder_->start(token);
        } catch (const std::exception&) {
        }
    });
}

void ReceiverEngine::stopFinding() {
    work_->async([weak = weak_from_this()] {
        if (auto engine = weak.lock())
            engine->finder_->stop();
    });
}

void ReceiverEngine::connect(uint32_t ip, uint16_t port, Bytes token) {
    if (client_)
        client_->stop();
    client_ = std::make_shared<StreamClient>(ip, port, token, weak_from_this());
    {
        std::lock_guard guard(state_);
        streamToken_ = token;
    }
    work_->async([weak = weak_from_this()] {
        if (auto engine = weak.lock()) {
            engine->stopWatchers();
            engine->finder_->stop();
            // Asking the previous phone for its name would go on until it answered.
            engine->identifier_->stop();
        }
    });
    bridge_.requestAttach(); // the camera service may be slow to answer: the bridge's queue asks it
    client_->start();
}

void ReceiverEngine::disconnect() {
    if (client_) {
        client_->stop();
        client_.reset();
    }
    {
        std::lock_guard guard(state_);
        streamToken_.reset();
    }
    bridge_.requestDetach();
    work_->async([weak = weak_from_this()] {
        if (auto engine = weak.lock()) {
            engine->finder_->stop();
            engine->identifier_->stop();
        }
    });
}

Decoder& ReceiverEngine::decoder() {
    if (!decoder_) {
        std::weak_ptr<ReceiverEngine> weak = weak_from_this();
        decoder_ = std::make_unique<Decoder>([weak](std::shared_ptr<PixelBuffer> picture, double seconds) {
            // Runs inside decode, under decoderLock_; the bridge never waits and takes no lock that a
            // request to the camera service holds.
            if (auto engine = weak.lock())
                engine->bridge_.enqueue(std::move(picture), seconds);
        });
    }
    return *decoder_;
}

void ReceiverEngine::clientConfigure(int, int, int fps, ByteView parameterSets) {
    std::lock_guard guard(decoderLock_);
    decoder().configure(fps, parameterSets);
}

bool ReceiverEngine::clientDecode(ByteView frame, int64_t pts, bool key, int rotation) {
    // A camera that was missing at connect time, or went away since, is looked for again, at most
    // every 2 s; the look itself runs on the bridge's queue. The monotonic clock, so a step of the
    // wall clock neither stops nor hurries it.
    double now = monotonicNow();
    if (lastCameraLook_ == 0 || now - lastCameraLook_ >= cameraLookInterval) {
        lastCameraLook_ = now;
        bridge_.requestAttach();
    }
    std::lock_guard guard(decoderLock_);
    return decoder().decode(frame, pts, key, rotation);
}

void ReceiverEngine::clientEvent(const StreamClient::Event& event) {
    std::optional<Bytes> token;
    {
        std::lock_guard guard(state_);
        token = streamToken_;
    }
    if (token && event.kind == StreamClient::Event::Kind::disconnected) {
        // Look for the phone on the network while the client keeps retrying its last address.
        work_->async([weak = weak_from_this(), token = *token] {
            auto engine = weak.lock();
            if (!engine || engine->finder_->running())
                return;
            engine->finder_->mode(0);
            try {
                engine->finder_->start(token);
            } catch (const std::exception&) {
            }
        });
    } else if (token && event.kind == StreamClient::Event::Kind::streaming) {
        work_->async([weak = weak_from_this(), token = *token] {
            auto engine = weak.lock();
            if (!engine)
                return;
            engine->finder_->stop();
            try {
                engine->identifier_->start(token);
            } catch (const std::exception&) {
            }
        });
    }
    if (callbacks_.onEvent)
        callbacks_.onEvent(event);
}

} // namespace tavlo
