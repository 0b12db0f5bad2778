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
#include "camera-extension/pipewire/PipeWireOutput.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <system_error>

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
// Pango starts fontconfig on a thread of its own; fontconfig's atomics are invisible to the race
// checker of sanitizer builds, which would report their every use.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    auto options = ServiceOptions::read(ServiceOptions::settingsPath(), {argv + 1, argv + argc}, error);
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
        pipewire.emplace(source, CameraProvider::deviceName, [&outputs](PipeWireOutput::Status status) {
            outputs.setPipeWire(status == PipeWireOutput::Status::published
                                    ? std::optional<std::string>(PipeWireOutput::nodeName)
                                    : std::nullopt);
        });
    else
        std::fprintf(stderr, "tavlo-camera: the PipeWire camera is off\n");
    // The first clients (the application, checking its camera) learn where the camera is: PipeWire gets
    // a moment to answer before the socket opens.
    if (pipewire)
        pipewire->waitUntilSettled(1.0);

    std::unique_ptr<ObjectServer> server;
    try {
        server = ExtensionProvider::startService(provider.provider(), path);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "tavlo-camera: cannot serve: %s\n", error.what());
        return 1;
    }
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
