#pragma once

#include "app/check/SetupFacts.h"

#include <string>

namespace tavlo {

// Asks the camera service at `socketPath` whether it publishes "Phone Webcam" (at most the object
// interface's reply time-out, 2 s).
namespace CameraServiceProbe {

SetupFacts::Service ask(const std::string& socketPath);

} // namespace CameraServiceProbe

} // namespace tavlo
