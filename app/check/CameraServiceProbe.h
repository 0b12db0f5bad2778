#pragma once

#include "app/check/SetupFacts.h"

#include <string>

namespace tavlo {

// Asks the camera service at `socketPath` whether it publishes "Phone Webcam" and where applications
// find it (at most the object interface's reply time-out, 2 s, per question).
namespace CameraServiceProbe {

// Sets `facts.service`; from the camera's outputs, whether the service writes `facts.devicePath` and
// whether PipeWire offers the camera (left unknown when the service does not say).
void ask(const std::string& socketPath, SetupFacts& facts);

} // namespace CameraServiceProbe

} // namespace tavlo
