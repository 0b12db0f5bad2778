#pragma once

#include "app/check/SetupFacts.h"
#include "app/check/SetupFinding.h"

#include <string>
#include <vector>

namespace tavlo {

// The verdict on the camera's chain: every link that holds, in order, up to and with the first broken
// one (the links after it depend on it, so they are not judged). PipeWire, where the camera service
// says how it stands, is a second way for applications to see the camera: its line comes last and is
// given whatever the loopback links say.
namespace SetupCheck {

inline constexpr const char* loadCommand =
    "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Phone Webcam\"";
inline constexpr const char* reloadCommand = "sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback "
                                             "exclusive_caps=1 card_label=\"Phone Webcam\"";

std::vector<SetupFinding> walk(const SetupFacts& facts);

// The first broken link, or none.
const SetupFinding* firstBroken(const std::vector<SetupFinding>& findings);

// Whether a video application can see "Phone Webcam": every loopback link holds, or PipeWire offers it.
bool cameraVisible(const std::vector<SetupFinding>& findings);

// What `tavlo --check` prints: one line per link, the fix under a broken one, and the verdict.
std::string text(const std::vector<SetupFinding>& findings);

// The problem report's lines: the module, the camera outputs and the first broken link.
std::vector<std::string> diagnostics(const SetupFacts& facts, const std::vector<SetupFinding>& findings);

} // namespace SetupCheck

} // namespace tavlo
