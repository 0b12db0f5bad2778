#pragma once

#include <string>

namespace tavlo {

// Where the camera service listens: "<runtime>/tavlo/camera", with <runtime> taken from
// TAVLO_RUNTIME_DIR (so that tests run a service of their own), else XDG_RUNTIME_DIR, else
// /run/user/<uid> when that exists. Empty strings when no runtime directory is known.
namespace CameraSocketPath {

std::string runtimeDirectory();
std::string directory(); // "<runtime>/tavlo"
std::string socket();    // "<runtime>/tavlo/camera"

} // namespace CameraSocketPath

} // namespace tavlo
