// camera_service_of_another_build BUILD: the camera service as another build of it would run, answering
// BUILD as its build version (none when BUILD is empty, as a build from before the property), on the
// usual socket (TAVLO_RUNTIME_DIR). Runs until SIGTERM.
#include "camera-extension/CameraProvider.h"
#include "camera-extension/ObjectServer.h"
#include "camera-extension/interface/CameraSocketPath.h"

#include <csignal>
#include <cstdio>

using namespace tavlo;

namespace {
ObjectServer* running = nullptr;
void onSignal(int) {
    if (running)
        running->stop();
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: camera_service_of_another_build BUILD\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    CameraProvider provider(argv[1]);
    auto server = ExtensionProvider::startService(provider.provider(), CameraSocketPath::socket());
    running = server.get();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    server->run();
    running = nullptr;
    return 0;
}
