#include "app/engine/ReceiverEngine.h"

#include "TavloCore/Clock.h"
#include "TavloCore/pairing/FindFlags.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "TavloCore/receiver/StreamClient.h"
#include "app/engine/ComputerIdentity.h"

#include <algorithm>

namespace tavlo {

std::shared_ptr<ReceiverEngine> ReceiverEngine::create() {
    return create(Options{PairingPorts::discovery, ComputerIdentity::loadOrCreateIdentifier(),
                          ComputerIdentity::computerName(), LocalNetwork::scan});
}

std::shared_ptr<ReceiverEngine> ReceiverEngine::create(Options options) {
    std::shared_ptr<ReceiverEngine> engine(new ReceiverEngine(std::move(options)));
    engine->startTimer();
    return engine;
}

ReceiverEngine::ReceiverEngine(Options options)
    : options_(std::move(options)),
      qr_(std::make_unique<QrDiscovery>(options_.discoveryPort, monotonicNow, options_.scanner)),
      finder_(makeFinder()), identifier_(makeFinder()), audio_([this](std::span<const float> samples) {
          // Until the bridge has found the camera service there is nothing to tell either way.
          if (bridge_.enqueueSound(samples))
              setMicrophone(MicrophoneState::receiving);
          else if (bridge_.state() == CameraBridge::State::attached)
              setMicrophone(MicrophoneState::noNode);
      }),
      work_(std::make_unique<DispatchQueue>("webcam.discovery")) {
    identifier_->mode(FindFlags::identify);
}

ReceiverEngine::~ReceiverEngine() {
    shutdown();
}

void ReceiverEngine::shutdown() {
    std::vector<std::shared_ptr<StreamClient>> clients;
    {
        std::lock_guard guard(state_);
        if (shutDown_)
            return;
        shutDown_ = true;
        streamToken_.reset();
    }
    timer_->cancel();
    work_->stop(); // waits for a tick under way; nothing runs on the queue afterwards
    clients.swap(retired_);
    if (client_)
        clients.push_back(std::move(client_));
    for (auto& client : clients)
        client->stop();
    // A worker that is inside a delegate call holds the engine for that call; waiting for every one
    // here means the engine never ends on a worker's thread, after main has returned.
    for (auto& client : clients)
        client->join();
    bridge_.detach();
}

void ReceiverEngine::retire(std::shared_ptr<StreamClient> client) {
    client->stop();
    std::erase_if(retired_, [](const std::shared_ptr<StreamClient>& old) {
        if (!old->finished())
            return false;
        old->join(); // at once: it has made its last call
        return true;
    });
    retired_.push_back(std::move(client));
}

std::unique_ptr<PhoneFinder> ReceiverEngine::makeFinder() const {
    auto finder = std::make_unique<PhoneFinder>(options_.discoveryPort, monotonicNow, options_.scanner);
    finder->introduce(options_.identity, options_.computerName);
    return finder;
}

void ReceiverEngine::startTimer() {
    timer_ =
        std::make_unique<TimerSource>(*work_, monotonicNow(), tickInterval, 0, false, [this] { tick(); });
    timer_->resume();
}

void ReceiverEngine::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

void ReceiverEngine::tick() {
    if (microphone_.load() != MicrophoneState::silent && monotonicNow() - lastSoundAt_.load() > silentAfter)
        setMicrophone(MicrophoneState::silent);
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
    work_->async([engine = this] {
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
    work_->async([engine = this] { engine->qr_->cancel(); });
}

void ReceiverEngine::watch(std::vector<Bytes> tokens) {
    work_->async([engine = this, tokens = std::move(tokens)] {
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
    work_->async([engine = this, token = std::move(token)] {
        engine->finder_->stop();
        engine->finder_->mode(FindFlags::wake);
        try {
            engine->finder_->start(token);
        } catch (const std::exception&) {
        }
    });
}

void ReceiverEngine::stopFinding() {
    work_->async([engine = this] { engine->finder_->stop(); });
}

void ReceiverEngine::connect(uint32_t ip, uint16_t port, Bytes token) {
    {
        std::lock_guard guard(state_);
        if (shutDown_)
            return;
        streamToken_ = token;
    }
    if (client_)
        retire(std::move(client_));
    client_ = std::make_shared<StreamClient>(ip, port, token, weak_from_this());
    work_->async([engine = this] {
        engine->stopWatchers();
        engine->finder_->stop();
        // Asking the previous phone for its name would go on until it answered.
        engine->identifier_->stop();
    });
    bridge_.requestAttach(); // the camera service may be slow to answer: the bridge's queue asks it
    client_->start();
}

void ReceiverEngine::disconnect() {
    if (client_)
        retire(std::move(client_));
    {
        std::lock_guard guard(state_);
        streamToken_.reset();
    }
    bridge_.requestDetach();
    work_->async([engine = this] {
        engine->finder_->stop();
        engine->identifier_->stop();
    });
}

Decoder& ReceiverEngine::decoder() {
    if (!decoder_) {
        std::weak_ptr<ReceiverEngine> weak = weak_from_this();
        decoder_ = std::make_unique<Decoder>([weak](std::shared_ptr<PixelBuffer> picture, double seconds) {
            // Runs inside decode, under decoderLock_; the bridge never waits and takes no lock that a
            // request to the camera service holds.
            if (auto engine = weak.lock()) {
                engine->bridge_.enqueue(std::move(picture), seconds);
                engine->publishedAt_ = monotonicNow();
            }
        });
    }
    return *decoder_;
}

void ReceiverEngine::clientConfigure(int, int, int fps, ByteView parameterSets) {
    std::lock_guard guard(decoderLock_);
    configuredFps_ = fps;
    configuredSets_.assign(parameterSets.begin(), parameterSets.end());
    decodeFailures_ = 0;
    decoder().configure(fps, parameterSets);
}

DecodeResult ReceiverEngine::clientDecode(ByteView frame, int64_t pts, bool key, int rotation) {
    // A camera that was missing at connect time, or went away since, is looked for again, at most
    // every 2 s; the look itself runs on the bridge's queue. The monotonic clock, so a step of the
    // wall clock neither stops nor hurries it.
    double now = monotonicNow();
    if (lastCameraLook_ == 0 || now - lastCameraLook_ >= cameraLookInterval) {
        lastCameraLook_ = now;
        bridge_.requestAttach();
    }
    // The client calls this as soon as the record is read: the computer's share of the delay starts here.
    const double arrived = now;
    std::lock_guard guard(decoderLock_);
    DecodeResult result = decoder().decode(frame, pts, key, rotation);
    if (result == DecodeResult::published) {
        decodeFailures_ = 0;
        const double sampleMs = std::max(publishedAt_ - arrived, 0.0) * 1000;
        computerMs_ = computerMs_ == 0 ? sampleMs : 0.8 * computerMs_ + 0.2 * sampleMs;
    } else if (result == DecodeResult::needsKeyFrame && ++decodeFailures_ >= resetAfterFailures) {
        // The codec may be wedged in a state no key frame clears: start it afresh from the same
        // configuration. A failure here leaves it unconfigured; the stall deadline then reconnects.
        decodeFailures_ = 0;
        try {
            decoder().configure(configuredFps_, configuredSets_);
        } catch (const Error<Decoder::Failure>&) {
        }
    }
    return result;
}

void ReceiverEngine::clientAudio(int64_t captureUs, ByteView packet) {
    lastSoundAt_ = monotonicNow();
    audio_.receive(captureUs, packet);
}

void ReceiverEngine::setMicrophone(MicrophoneState state) {
    if (microphone_.exchange(state) != state && microphoneHook_)
        microphoneHook_(state);
}

void ReceiverEngine::clientEvent(const StreamClient::Event& event) {
    if (event.kind == StreamClient::Event::Kind::timing) {
        // The glass-to-glass delay: the phone's share with this computer's own. Its transfer includes
        // the receipt's way back, so the sum errs high by one trip across the network.
        StreamClient::Event delay = event;
        {
            std::lock_guard guard(decoderLock_);
            delay.computerMs = computerMs_;
        }
        if (delay.computerMs <= 0)
            return; // no picture reached the camera yet: there is no delay to tell
        delay.delayMs = delay.captureToSendMs + delay.transferMs + delay.computerMs;
        if (callbacks_.onEvent)
            callbacks_.onEvent(delay);
        return;
    }
    std::optional<Bytes> token;
    {
        std::lock_guard guard(state_);
        token = streamToken_;
    }
    if (token && event.kind == StreamClient::Event::Kind::disconnected) {
        // Look for the phone on the network while the client keeps retrying its last address.
        work_->async([engine = this, token = *token] {
            if (engine->finder_->running())
                return;
            engine->finder_->mode(0);
            try {
                engine->finder_->start(token);
            } catch (const std::exception&) {
            }
        });
    } else if (token && event.kind == StreamClient::Event::Kind::streaming) {
        work_->async([engine = this, token = *token] {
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
