#include "app/check/CheckCommand.h"

#include "app/check/CameraServiceProbe.h"
#include "app/check/SetupCheck.h"
#include "camera-extension/interface/CameraSocketPath.h"

#include <cstdio>

namespace tavlo::CheckCommand {

int run() {
    SetupFacts facts = SetupFacts::read(SystemTree::standard());
    // The service also says whether it writes the device and whether PipeWire offers the camera.
    CameraServiceProbe::ask(CameraSocketPath::socket(), facts);
    std::vector<SetupFinding> findings = SetupCheck::walk(facts);
    std::fputs("Checking that video applications can see \"Phone Webcam\":\n", stdout);
    std::fputs(SetupCheck::text(findings).c_str(), stdout);
    std::fflush(stdout);
    return SetupCheck::cameraVisible(findings) ? 0 : 1;
}

} // namespace tavlo::CheckCommand
