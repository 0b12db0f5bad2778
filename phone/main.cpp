// tavlo-phone: a phone for Linux. It captures a camera, a video file or a test pattern, encodes H.264 and
// serves it to one paired computer, and answers the computer's discovery.
#include "TavloCore/FrameMemory.h"
#include "TavloCore/video/LibAV.h"
#include "phone/PhoneApp.h"

#include <csignal>
#include <cstdio>

namespace {
std::atomic<bool> stopRequested{false};
void requestStop(int) {
    stopRequested.store(true);
}
} // namespace

int main(int argc, char** argv) {
    std::string error;
    auto options = tavlo::PhoneOptions::parse(argc, argv, error);
    if (!options) {
        std::fputs(error.c_str(), error.starts_with("usage") ? stdout : stderr);
        return error.starts_with("usage") ? 0 : 2;
    }
    tavlo::keepFrameBuffersWarm();
    tavlo::LibAV::quietLogging();
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    auto app = std::make_shared<tavlo::PhoneApp>(*options);
    return app->run(stopRequested);
}
