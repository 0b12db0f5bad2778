/*
 * Runs the phone's pipeline until told to stop: a capture thread fills pictures from the source
 * and hands them to the encoder, whose callbacks pass the results to the stream server and, when
 * asked, to a recording. A second thread reads pairing links from standard input and arms them in
 * the responder, while the calling thread prints status. One shared stop flag ends all three,
 * whether it is set from outside, at the end of the run time or by a source that runs dry.
 */
#include "phone/PhoneApp.h"

#include "TavloCore/Clock.h"
#include "TavloCore/StageTrace.h"
#include "TavloCore/Thread.h"
#include "TavloCore/audio/AudioError.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/pairing/ManualLink.h"
#include "TavloCore/protocol/ConfigPayload.h"
#include "TavloCore/protocol/WireRecord.h"
#include "TavloCore/sender/FileUserDefaults.h"
#include "TavloCore/sender/H264Encoder.h"
#include "TavloCore/sender/PhoneResponder.h"
#include "TavloCore/sender/SavedComputers.h"
#include "TavloCore/sender/StreamServer.h"
#include "phone/AudioSender.h"
#include "phone/CaptureFailure.h"
#include "phone/FileSource.h"
#include "phone/PatternSource.h"
#include "phone/PhoneToken.h"
#include "phone/PipeWireAudioSource.h"
#include "phone/RampSource.h"
#include "phone/StreamRecording.h"
#include "phone/V4l2Source.h"
#include "phone/WavFileSource.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

namespace tavlo {

namespace {

constexpr uint32_t loopback = 0x7F000001;

// Set while the Secret Service may hold a token that was renewed when it could not be reached.
constexpr const char* staleKeychainTokenKey = "staleKeychainToken";
// Set from finding the settings damaged until the renewed token is stored.
constexpr const char* renewTokenKey = "renewToken";

// The fixed names are compared first and whatever is left is taken as a file path, so a video file
// called "ramp" has to be given as "./ramp". An Error<CaptureFailure> thrown here is left to
// run(), which turns it into exit status 1.
std::unique_ptr<CaptureSource> makeSource(const PhoneOptions& options, int width, int height, int fps) {
    if (options.source == "pattern" || options.source == "noise")
        return std::make_unique<PatternSource>(width, height, fps, options.source == "noise");
    if (options.source == "ramp")
        return std::make_unique<RampSource>();
    if (options.source.starts_with("/dev/video"))
        return std::make_unique<V4l2Source>(options.source, width, height, fps);
    return std::make_unique<FileSource>(options.source, fps);
}

std::string hostName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        return host;
    return "Linux phone";
}

} // namespace

PhoneApp::PhoneApp(PhoneOptions options) : options_(std::move(options)) {}

// Covers the early returns of run(), which leave some members unset, hence the null checks. After
// a complete run the same members are closed a second time here, so their stop() and close() have
// to bear repeating. The responder's callbacks hold a bare pointer to this object, so it must be
// closed before the object goes.
PhoneApp::~PhoneApp() {
    if (audio_)
        audio_->stop();
    if (responder_)
        responder_->close();
    if (server_)
        server_->close();
    if (encoder_)
        encoder_->close();
}

void PhoneApp::say(const std::string& line) {
    // The main, capture and input threads and the responder's callbacks print through here; the
    // flush shows a line at once even when the output is a pipe.
    std::lock_guard guard(output_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PhoneApp::requestKeyFrame() {
    if (encoder_)
        encoder_->requestKeyFrame();
}

void PhoneApp::setBitrate(int bitrate) {
    if (encoder_)
        encoder_->setBitrate(bitrate);
}

void PhoneApp::status(const std::string& text) {
    say("status: " + text);
}

void PhoneApp::failed(const std::string& reason) {
    say("connection ended: " + reason);
}

bool PhoneApp::accepts(uint32_t address) {
    return LocalNetwork::accepts(address, options_.hotspot);
}

// Needs responder_ to exist: run() calls this after the responder has started, and starts the
// input thread later still.
void PhoneApp::arm(const std::string& link) {
    if (responder_->arm(link))
        say("pairing code armed for 120 s: waiting for the computer that shows it");
    else
        say("not a pairing link: " + link);
}

// Later steps use earlier ones: the server takes the token, the responder takes the server's bound
// port, and arm() needs the responder. A step that fails returns 1 and leaves the closing to the
// destructor.
int PhoneApp::run(std::atomic<bool>& stop) {
    const int width = options_.quality.width(), height = options_.quality.height();
    const int fps = options_.quality.fps(options_.usb, options_.highRate);
    try {
        source_ = makeSource(options_, width, height, fps);
    } catch (const Error<CaptureFailure>& error) {
        std::fprintf(stderr, "tavlo-phone: %s\n", captureFailureText(error.value, options_.source).c_str());
        return 1;
    }

    // The settings come first: when the record of removed computers is lost, the token is renewed,
    // so that no computer the user removed is answered again.
    auto defaults = std::make_shared<FileUserDefaults>();
    const bool wasStale = defaults->string(staleKeychainTokenKey).has_value();
    const bool renew = defaults->damaged() || defaults->string(renewTokenKey).has_value();
    // Noted first, so that a run that ends before the new token is stored renews it at the next start.
    if (defaults->damaged())
        defaults->setString(renewTokenKey, "1");
    PhoneToken::Loaded loaded = PhoneToken::load(renew, wasStale);
    defaults->remove(renewTokenKey);
    // The key's presence is the flag; its value is not looked at. If wasStale is true and
    // keychainStale comes back false, the Secret Service has taken the token this time and the key
    // is removed.
    if (loaded.keychainStale != wasStale) {
        if (loaded.keychainStale)
            defaults->setString(staleKeychainTokenKey, "1");
        else
            defaults->remove(staleKeychainTokenKey);
    }
    const Bytes& token = loaded.token;

    try {
        encoder_ = std::make_shared<H264Encoder>(width, height, fps, options_.quality.maxBitrate(),
                                                 H264Encoder::defaultBudgetShare, options_.testBFrames);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavlo-phone: the encoder could not start (%s)\n", error.what());
        return 1;
    }
    // The recording holds what the encoder hands the server, configurations included.
    auto recording = std::make_shared<StreamRecording>();
    if (!options_.recordPath.empty() && !recording->open(options_.recordPath)) {
        std::fprintf(stderr, "tavlo-phone: cannot write the recording %s\n", options_.recordPath.c_str());
        return 1;
    }
    const bool recordingOn = !options_.recordPath.empty();
    // weak_from_this() gives a live pointer only while a shared_ptr owns this object, so a
    // PhoneApp on the stack would leave the server with an expired one. It is weak because the app
    // owns the server, and two strong pointers would keep both alive for ever.
    server_ = std::make_shared<StreamServer>(token, options_.quality, weak_from_this(), options_.streamPort);
    std::weak_ptr<StreamServer> server = server_;
    // The payload is recorded before it is moved to the server, and without its header; one no
    // longer than the header adds nothing to the file. The weak pointer keeps the encoder from
    // holding the server alive, while the shared recording lives as long as the callbacks do.
    encoder_->onConfig = [server, recording, recordingOn](Bytes payload) {
        if (recordingOn && payload.size() > ConfigPayload::headerSize)
            recording->append(ByteView(payload).subspan(ConfigPayload::headerSize));
        if (auto s = server.lock())
            s->setConfig(std::move(payload));
    };
    encoder_->onFrame = [server, recording, recordingOn](Bytes payload, int64_t pts, bool key, int degrees) {
        if (recordingOn)
            recording->append(payload);
        StageTrace::mark("encoded", pts);
        if (auto s = server.lock())
            s->offer(std::move(payload), pts, key, degrees);
    };
    if (!server_->start()) {
        std::fprintf(stderr,
                     "tavlo-phone: cannot listen on TCP port %u: it is in use (is another phone running?)\n",
                     options_.streamPort);
        return 1;
    }

    computers_ = std::make_shared<SavedComputers>(defaults);
    PhoneResponder::Callbacks callbacks;
    callbacks.state = [server] {
        PhoneResponder::State state;
        state.cameraReady = true;
        if (auto s = server.lock())
            state.connected = s->snapshot().connected;
        return state;
    };
    callbacks.accepts = [hotspot = options_.hotspot](uint32_t ip) {
        return LocalNetwork::accepts(ip, hotspot);
    };
    callbacks.wake = [this](const std::string&) { say("a computer asked for the camera: it is running"); };
    callbacks.status = [this](const std::string& text) { say("pairing: " + text); };
    // The bound port is announced, not the requested one: with port 0 the system picks a free
    // port, known once the server has started.
    responder_ = std::make_unique<PhoneResponder>(token, computers_,
                                                  options_.name.empty() ? hostName() : options_.name,
                                                  server_->boundPort(), callbacks);
    if (!responder_->start(options_.discoveryPort)) {
        std::fprintf(stderr, "tavlo-phone: cannot answer discovery on UDP port %u: it is in use\n",
                     options_.discoveryPort);
        return 1;
    }

    uint32_t address = options_.linkAddress.value_or(loopback);
    if (!options_.linkAddress)
        if (auto interfaces = LocalNetwork::interfaces(); !interfaces.empty())
            address = interfaces.front().ip;
    say("capturing: " + source_->describe());
    if (defaults->damaged())
        say("the settings file " + defaults->path() + " could not be read whole (" +
            (defaults->keptAside() ? "kept as " + *defaults->keptAside() : "left as it is, and not written") +
            "): the pairing token is renewed, so every computer pairs again");
    else if (loaded.keptAside)
        say("the pairing token could not be read whole (kept in " + *loaded.keptAside +
            "): a new one is made, so every computer pairs again");
    say("pairing token kept in " + loaded.where);
    say("connection link: " + ManualLink::text(address, server_->boundPort(), token));
    for (const std::string& link : options_.pairLinks)
        arm(link);

    // Done before the threads start, because returning with a std::thread still joinable would
    // terminate the program.
    if (!startAudio())
        return 1;

    // Both threads hold a reference to stop and use this object's members, so every path from here
    // on must join them before returning.
    std::thread capture([this, &stop] { captureLoop(stop); });
    std::thread input([this, &stop] { readStandardInput(stop); });

    const double started = monotonicNow();
    double lastPrint = 0;
    StreamSnapshot last;
    bool recordingFailed = false;
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double elapsed = monotonicNow() - started;
        if (options_.runSeconds > 0 && elapsed >= options_.runSeconds)
            break;
        // The next line is due a second after the last check, not on a fixed grid: after 1.04 s it
        // comes at 2.04 s or later. A quiet run still prints when the advice changes, and `last`
        // is updated either way, so one change is printed once.
        if (elapsed - lastPrint >= 1.0) {
            lastPrint = elapsed;
            StreamSnapshot s = server_->snapshot();
            if (!options_.quiet || s.advice != last.advice) {
                char line[256];
                std::snprintf(line, sizeof line, "level %d · %s · %.1f Mbit/s · %.1f fps", s.health,
                              adviceText(s.advice), s.sendingMbps, s.deliveredFps);
                say(line);
            }
            last = s;
            // Reported once: recordingFailed keeps the message from returning every second, and
            // the streaming goes on.
            if (recordingOn && !recordingFailed && !recording->intact()) {
                recordingFailed = true;
                say("the recording " + options_.recordPath +
                    " could not be written further (is the disk full?)");
            }
        }
    }
    // Unblock and end the threads, then close in the order the data flows.
    stop.store(true);
    // The joins wait for the picture in hand and for the input thread's current poll. After them
    // neither thread can use the encoder or the responder while these close.
    capture.join();
    input.join();
    if (audio_)
        audio_->stop();
    responder_->close();
    server_->close();
    encoder_->close();
    return 0;
}

// Returns true when there is no sound to send, so the video starts alone; false means that a sound
// file was given and could not be started, which ends run() with 1.
bool PhoneApp::startAudio() {
    if (options_.noAudio || options_.audioFile.empty()) {
        say("sound: none");
        return true;
    }
    std::unique_ptr<AudioSource> source;
    try {
        source = std::make_unique<WavFileSource>(options_.audioFile);
    } catch (const Error<CaptureFailure>& error) {
        std::fprintf(stderr, "tavlo-phone: %s\n",
                     captureFailureText(error.value, options_.audioFile).c_str());
        return false;
    }
    say("sound: " + source->describe());
    audio_ = std::make_unique<AudioSender>(std::move(source), server_,
                                           [this] { say("the sound source stopped: sending video only"); });
    try {
        audio_->start();
    } catch (const Error<AudioError>& error) {
        std::fprintf(stderr, "tavlo-phone: the sound encoder could not start (%s)\n", describe(error.value));
        return false;
    }
    return true;
}

// Pictures are captured and encoded on this one thread, so they reach the encoder in capture
// order. A source that ends sets the shared flag, which ends the whole run and not just this loop.
void PhoneApp::captureLoop(std::atomic<bool>& stop) {
    nameCurrentThread("phone-capture");
    const int width = options_.quality.width(), height = options_.quality.height();
    // The encoder may keep a picture's memory a little while; cycle through a few and skip busy ones.
    std::array<YuvPicture, 3> pictures{YuvPicture(width, height), YuvPicture(width, height),
                                       YuvPicture(width, height)};
    size_t next = 0;
    while (!stop.load()) {
        YuvPicture* picture = nullptr;
        // A use count of 1 means that only the picture itself holds its memory, so drawing into it
        // cannot change one still being encoded. The search starts at next and wraps: with next =
        // 2 it tries 2, 0, 1.
        for (size_t k = 0; k < pictures.size() && !picture; ++k) {
            YuvPicture& candidate = pictures[(next + k) % pictures.size()];
            if (candidate.memory().use_count() == 1)
                picture = &candidate;
        }
        next = (next + 1) % pictures.size();
        if (!picture) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto captured = source_->capture(*picture);
        if (!captured) {
            say("the source stopped delivering pictures");
            stop.store(true);
            return;
        }
        // Presentation times run on the monotonic clock: the capture moment seen from now.
        double time = monotonicNow() - (wallClockNow() - *captured);
        // A picture captured at wall time 1000.0, seen when the wall clock says 1000.5 and the
        // monotonic clock 50.0, gets time 49.5: its key is 49500000 in microseconds and `at` is
        // 49500000000 in nanoseconds.
        if (StageTrace::enabled()) {
            // The key as the encoder stamps the frame's pts.
            const int64_t key = int64_t(time * 1e6), at = std::llround(time * 1e9);
            StageTrace::mark("capture", key, at);
            StageTrace::mark("strip", StageTrace::stripKey(*captured), at);
            StageTrace::mark("drawn", key);
        }
        encoder_->encode(*picture, time, options_.rotation);
    }
}

void PhoneApp::readStandardInput(std::atomic<bool>& stop) {
    nameCurrentThread("phone-input");
    std::string pending;
    while (!stop.load()) {
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        // The 200 ms limit lets the loop look at stop while nobody types.
        if (::poll(&entry, 1, 200) <= 0)
            continue;
        char buffer[512];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return; // standard input closed: nothing more will come
        pending.append(buffer, size_t(n));
        // A read may end in mid-line or bring several lines, so text waits in pending until its
        // newline arrives: after "abc\nde" the line "abc" is armed and "de" stays for the next
        // read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty())
                arm(line);
        }
    }
}

} // namespace tavlo
