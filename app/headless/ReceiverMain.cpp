// tavlo-receiver: the receiving side without a window, for tests and the demonstration. It owns a
// receiver engine, connects to a phone by its connection link or pairs by showing a pairing code, and
// prints what the engine reports, one line each.
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/Hex.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/pairing/ManualLink.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "TavloCore/video/LibAV.h"
#include "app/engine/ComputerIdentity.h"
#include "app/engine/ReceiverEngine.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace tavlo;

namespace {

// Atomic because the handler may interrupt whichever thread the signal lands on while main polls
// the flag.
std::atomic<bool> stopRequested{false};
// Does nothing but store the flag: printing from a signal handler could deadlock on the output
// lock or on stdio's own lock if the interrupted thread held it. The loop in main does the actual
// stopping.
void requestStop(int) {
    stopRequested.store(true);
}

// Keeps lines whole: main, the stream client's thread and the discovery queue all print.
std::mutex output;

std::string microphoneLine(MicrophoneState state) {
    switch (state) {
    case MicrophoneState::silent:
        return "microphone: silent (no sound from a phone)";
    case MicrophoneState::receiving:
        return "microphone: receiving the phone's sound";
    case MicrophoneState::noNode:
        return "microphone: the phone's sound has nowhere to go (the camera service offers no microphone)";
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // a new state has no case.
    return "microphone: unknown";
}

void say(const std::string& line) {
    std::lock_guard guard(output);
    std::printf("%s\n", line.c_str());
    // Stdout is block-buffered when it goes to a pipe or a file; flushing lets a test reading it
    // see each line at once.
    std::fflush(stdout);
}

std::string describe(const StreamClient::Event& e) {
    using Kind = StreamClient::Event::Kind;
    // Used only by the numeric cases, where snprintf cuts at 255 characters. The disconnect
    // message has no fixed length, so it is joined as a string instead.
    char line[256];
    switch (e.kind) {
    case Kind::streaming:
        std::snprintf(line, sizeof line, "streaming %dx%d at %d fps, rotation %d", e.width, e.height, e.fps,
                      e.rotation);
        return line;
    case Kind::health:
        std::snprintf(line, sizeof line, "health %d (%s) %.2f Mbit/s %.1f fps", e.level, describe(e.reason),
                      e.receivingMbps, e.decodedFps);
        return line;
    case Kind::disconnected:
        return "disconnected: " + e.message;
    case Kind::connecting:
        return "connecting";
    case Kind::authenticated:
        return "authenticated";
    case Kind::waitingForVideo:
        return "waiting for video";
    // The engine has filled in the total by now: phone 20 ms, transfer 15 ms and computer 8 ms
    // print as a delay of 43.0 ms.
    case Kind::timing:
        std::snprintf(line, sizeof line, "delay %.1f ms (phone %.1f ms, transfer %.1f ms, computer %.1f ms)",
                      e.delayMs, e.captureToSendMs, e.transferMs, e.computerMs);
        return line;
    }
    return "event";
}

const char* usage =
    "usage: tavlo-receiver (--link tvl://... | --pair | --watch HEX... | --wake HEX) [--discovery-port N] "
    "[--only A.B.C.D]... [--seconds N]\n"
    "  --link L      connect to the phone of this connection link\n"
    "  --pair        show a pairing code (print it) and connect to the phone that scans it\n"
    "  --watch HEX   look for the saved phone of this token and connect when it answers\n"
    "  --wake HEX    ask the phone of this token to start its camera, and connect\n"
    "  --only A.B.C.D  look for phones only at this address (repeatable), not on the networks\n";

} // namespace

// Returns 2 for arguments it can't use, and 0 after --help or a normal run.
int main(int argc, char** argv) {
    std::optional<ManualLink> link;
    bool pair = false;
    std::vector<Bytes> watch;
    std::optional<Bytes> wake;
    uint16_t discoveryPort = PairingPorts::discovery;
    int seconds = 0;
    std::vector<uint32_t> only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value matches no branch that needs one, so it ends in
        // the usage text and exit code 2.
        bool hasValue = i + 1 < argc;
        if (arg == "--link" && hasValue) {
            link = ManualLink::parse(argv[++i]);
            if (!link) {
                std::fprintf(stderr, "tavlo-receiver: not a connection link: %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--pair") {
            pair = true;
        } else if ((arg == "--watch" || arg == "--wake") && hasValue) {
            auto token = Hex::decode(argv[++i]);
            // A token is 16 bytes, hence 32 digits; any other length is refused before the engine
            // sees it.
            if (!token || token->size() != 16) {
                std::fprintf(stderr, "tavlo-receiver: a token is 32 hexadecimal digits\n");
                return 2;
            }
            if (arg == "--wake")
                wake = *token;
            else
                watch.push_back(*token);
        } else if (arg == "--discovery-port" && hasValue) {
            std::string_view v = argv[++i];
            // The number is parsed straight into 16 bits, so 70000 is out of range and rejected
            // rather than wrapped.
            if (std::from_chars(v.data(), v.data() + v.size(), discoveryPort).ec != std::errc()) {
                std::fputs(usage, stderr);
                return 2;
            }
        } else if (arg == "--only" && hasValue) {
            auto ip = ipv4(argv[++i]);
            if (!ip) {
                std::fprintf(stderr, "tavlo-receiver: not an IPv4 address: %s\n", argv[i]);
                return 2;
            }
            only.push_back(*ip);
        } else if (arg == "--seconds" && hasValue) {
            std::string_view v = argv[++i];
            if (std::from_chars(v.data(), v.data() + v.size(), seconds).ec != std::errc()) {
                std::fputs(usage, stderr);
                return 2;
            }
        } else {
            std::fputs(usage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    // The other options only tune a search or the run's length; without one of these four there is
    // nothing to do.
    if (!link && !pair && watch.empty() && !wake) {
        std::fputs(usage, stderr);
        return 2;
    }

    keepFrameBuffersWarm();
    LibAV::quietLogging();
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    PhoneFinder::Scanner scanner = LocalNetwork::scan;
    // The list is captured by value because the engine's finders keep the scanner.
    if (!only.empty())
        scanner = [only] { return LocalNetwork::Scan{{}, only}; };
    // May block for up to three seconds while the keychain is asked for the identity.
    auto engine = ReceiverEngine::create({discoveryPort, ComputerIdentity::loadOrCreateIdentifier(),
                                          ComputerIdentity::computerName(), scanner});
    // Connecting happens on this (the "main") thread, as the application model does it.
    std::mutex pendingLock;
    // Holds one phone: a later find replaces one the loop has not yet taken.
    std::optional<FoundPhone> pending; // guarded by pendingLock
    ReceiverEngineInterface::Callbacks callbacks;
    callbacks.onEvent = [](const StreamClient::Event& event) { say("event: " + describe(event)); };
    callbacks.onCode = [](const std::string& code) { say("pairing code: " + code); };
    // Runs on the discovery queue, while connect belongs to the main thread, so it only leaves the
    // phone for the loop. A phone answering with port 0 is printed but can't be connected to yet.
    auto found = [&](const char* how, const FoundPhone& phone) {
        say(std::string(how) + ": " + (phone.name.empty() ? "a phone" : phone.name) + " at " +
            ipv4Text(phone.ip) + ":" + std::to_string(phone.port));
        if (phone.port != 0) {
            std::lock_guard guard(pendingLock);
            pending = phone;
        }
    };
    callbacks.onPaired = [&](const FoundPhone& phone) { found("paired", phone); };
    callbacks.onFound = [&](const FoundPhone& phone) { found("found", phone); };
    // The engine's timer is already ticking, but a tick reads the callbacks only once an operation
    // has started something. They must therefore be set before the first operation below.
    engine->setCallbacks(callbacks);
    engine->setMicrophoneHook([](MicrophoneState state) { say(microphoneLine(state)); });

    say("computer: " + engine->computerName());
    // The hook reports changes only and the engine starts out silent, so the initial state is
    // printed here.
    say(microphoneLine(MicrophoneState::silent));
    // A link takes precedence over --pair. It also makes --watch idle, since the engine ignores
    // watching once a connection is being made.
    if (link)
        engine->connect(link->ip, link->port, link->token);
    else if (pair)
        engine->beginCode();
    if (!watch.empty())
        engine->watch(watch);
    if (wake)
        engine->wake(*wake);

    // Where the stream client connects now; a phone found elsewhere (it moved) is connected to again.
    std::optional<std::pair<uint32_t, uint16_t>> current;
    if (link)
        current = std::pair(link->ip, link->port);
    const double start = monotonicNow();
    // With seconds at 0 the run lasts until a signal. The monotonic clock keeps a wall clock
    // change from altering its length.
    while (!stopRequested.load() && (seconds == 0 || monotonicNow() - start < seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::optional<FoundPhone> phone;
        {
            // Swapping takes the phone and empties the slot in one step. The lock is released
            // before connecting, so the discovery queue does not wait on it meanwhile.
            std::lock_guard guard(pendingLock);
            phone.swap(pending);
        }
        // An empty current differs from every address, so the first phone is always connected to.
        // Later, an answer from the same address and port is dropped, as reconnecting would
        // interrupt the stream; a changed address or port goes through.
        if (phone && current != std::pair(phone->ip, phone->port)) {
            // Printed once, when no link was given, in the hexadecimal form that --watch and
            // --wake accept.
            if (!current)
                say("token: " + Hex::encode(phone->token));
            current = std::pair(phone->ip, phone->port);
            // Connecting stops the finders but not the pairing code, which the engine would
            // otherwise keep renewing.
            engine->cancelCode();
            engine->connect(phone->ip, phone->port, phone->token);
        }
    }
    // Also clears the stream token, so a disconnect event handled after this starts no new search.
    engine->disconnect();
    engine->shutdown(); // joins every engine thread here, before main returns and the libraries end
    engine.reset();     // before the callbacks' captures go
    return 0;
}
