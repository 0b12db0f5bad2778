// tavlo-camera: the camera service. Publishes the virtual camera "Phone Webcam" on the object interface
// socket and, where a v4l2loopback device labelled "Phone Webcam" exists, to every video application;
// where PipeWire runs, also as a PipeWire camera. Either output can be turned off (ServiceOptions).
// Runs until SIGTERM or SIGINT.
#include "camera-extension/CameraDevice.h"
#include "camera-extension/CameraProvider.h"
#include "camera-extension/LoopbackOutput.h"
#include "camera-extension/ObjectServer.h"
#include "camera-extension/ServiceOptions.h"
#include "camera-extension/StreamSource.h"
#include "camera-extension/interface/CameraSocketPath.h"
#include "camera-extension/interface/ServiceError.h"
#include "camera-extension/interface/SoundRing.h"
#include "camera-extension/pipewire/PipeWireMicrophone.h"
#include "camera-extension/pipewire/PipeWireOutput.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace tavlo;

namespace {

ObjectServer* running = nullptr;

void onSignal(int) {
    if (running)
        running->stop();
}

} // namespace

// Fontconfig loses a few hundred bytes while it parses its configuration, once per process; the leak
// checker of sanitizer builds is told so, and stays strict about everything else.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
// Pango starts fontconfig on a thread of its own; fontconfig's atomics, and those with which harfbuzz
// publishes its language tags (freed at exit), are invisible to the race checker of sanitizer builds,
// which would report their every use.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libharfbuzz.so\n";
}

namespace {

constexpr const char* microphoneName = "Phone Microphone";

constexpr const char* helpText =
    "usage: tavlo-camera [--no-loopback] [--no-pipewire] [--loopback] [--pipewire] | --help\n"
    "\n"
    "The camera service: publishes the camera \"Phone Webcam\" to the Tavlo application, which feeds it\n"
    "the phone's pictures, and to every video application. It shows a waiting picture while no phone\n"
    "sends. Runs until SIGTERM or SIGINT; usually started by Tavlo, as the systemd user unit\n"
    "tavlo-camera.service.\n"
    "\n"
    "Outputs:\n"
    "  - the socket $XDG_RUNTIME_DIR/tavlo/camera (TAVLO_RUNTIME_DIR moves it), for Tavlo and for\n"
    "    tavlo-camera-view;\n"
    "  - the v4l2loopback device labelled \"Phone Webcam\" (/dev/videoN), when the module is loaded:\n"
    "      sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Phone Webcam\"\n"
    "    It looks for the device again every 2 seconds.\n"
    "  - a PipeWire camera \"Phone Webcam\", which the desktop's Camera portal offers to browsers and\n"
    "    sandboxed applications without any kernel module; beside it the microphone \"Phone Microphone\"\n"
    "    (PipeWire node tavlo_phone_microphone), silent while no phone sends sound.\n"
    "--no-loopback and --no-pipewire turn an output off; so do \"loopback = off\" and \"pipewire = off\"\n"
    "in ~/.config/tavlo/camera.conf (the command line wins; a line it cannot use is named on standard\n"
    "error and leaves its output on).\n"
    "\n"
    "Prints nothing on standard output; problems go to standard error. Exit status: 0 after a signal,\n"
    "1 when it cannot serve (no runtime directory, the socket is taken), 2 for bad usage.\n"
    "\n"
    "Examples:\n"
    "  systemctl --user start tavlo-camera\n"
    "  TAVLO_RUNTIME_DIR=/tmp/mine tavlo-camera &   a camera of its own, for a test\n"
    "\n"
    "See tavlo-camera(1) and tavlo --check.\n";

// Why the socket at `path` cannot be served, in the user's words: the step, its place, the system's
// reason.
std::string servingText(const ObjectServer::Failure& failure, const std::string& path) {
    using Step = ObjectServer::Failure::Step;
    const std::string quoted = "socket path \"" + path + "\"";
    const std::string directory = path.substr(0, path.rfind('/'));
    std::string what;
    switch (failure.step) {
    case Step::pathTooLong:
        what = quoted;
        break;
    case Step::pathWithoutDirectory:
        what = quoted + " has no directory";
        break;
    case Step::cannotMakeDirectory:
        what = "cannot make " + directory;
        break;
    case Step::cannotExamineDirectory:
        what = "cannot examine " + directory;
        break;
    case Step::directoryNotOurs:
        what = directory + " is not a directory of this user";
        break;
    case Step::cannotRestrictDirectory:
        what = "cannot restrict " + directory;
        break;
    case Step::cannotOpenLock:
        what = "cannot open the lock of " + path;
        break;
    case Step::alreadyServed:
        what = "another camera service serves " + path;
        break;
    case Step::pathNotASocket:
        what = path + " exists and is not a socket";
        break;
    case Step::cannotMakeSocket:
        what = "socket";
        break;
    case Step::cannotBind:
        what = "cannot bind " + path;
        break;
    case Step::cannotListen:
        what = "cannot listen on " + path;
        break;
    case Step::cannotMakeWakeEvent:
        what = "eventfd";
        break;
    }
    return what + ": " + std::strerror(failure.code);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::vector<std::string> warnings;
    auto options =
        ServiceOptions::read(ServiceOptions::settingsPath(), {argv + 1, argv + argc}, error, &warnings);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "tavlo-camera: %s\n", warning.c_str());
    if (!options) {
        std::fprintf(stderr, "tavlo-camera: %s\n", error.c_str());
        return 2;
    }
    std::string path = CameraSocketPath::socket();
    if (path.empty()) {
        std::fprintf(stderr, "tavlo-camera: no runtime directory (XDG_RUNTIME_DIR is not set)\n");
        return 1;
    }
    CameraProvider provider;
    ExtensionStream& source = provider.camera().sourceStream().stream();
    CameraOutputs& outputs = provider.camera().outputs();
    std::optional<LoopbackOutput> loopback;
    if (options->loopback)
        loopback.emplace(source, CameraProvider::deviceName, [&outputs](std::optional<std::string> path) {
            outputs.setLoopback(std::move(path));
        });
    else
        std::fprintf(stderr, "tavlo-camera: the loopback device output is off\n");
    std::optional<PipeWireOutput> pipewire;
    if (options->pipewire)
        pipewire.emplace(
            source, CameraProvider::deviceName,
            [&outputs](PipeWireOutput::Status status) {
                outputs.setPipeWire(status == PipeWireOutput::Status::published
                                        ? std::optional<std::string>(PipeWireOutput::nodeName)
                                        : std::nullopt);
            },
            [&outputs](std::vector<CameraUser> users) { outputs.setPipeWireUsers(std::move(users)); });
    else
        std::fprintf(stderr, "tavlo-camera: the PipeWire camera is off\n");
    // The phone's sound goes only to PipeWire: the microphone comes and goes with the PipeWire camera.
    std::shared_ptr<SoundRing> sound;
    std::optional<PipeWireMicrophone> microphone;
    if (options->pipewire) {
        try {
            sound = SoundRing::create();
            microphone.emplace(sound, microphoneName);
        } catch (const Error<ServiceError>& error) {
            std::fprintf(stderr, "tavlo-camera: no PipeWire microphone: %s\n", describe(error.value));
            sound.reset();
        }
    }
    // The first clients (the application, checking its camera) learn where the camera is: PipeWire gets
    // a moment to answer before the socket opens.
    if (pipewire)
        pipewire->waitUntilSettled(1.0);

    std::unique_ptr<ObjectServer> server;
    try {
        server = ExtensionProvider::startService(provider.provider(), path);
    } catch (const Error<ObjectServer::Failure>& error) {
        std::fprintf(stderr, "tavlo-camera: cannot serve: %s\n", servingText(error.value, path).c_str());
        return 1;
    }
    server->setSoundRing(sound);
    running = server.get();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    server->run();
    running = nullptr;
    server.reset();
    return 0;
}
