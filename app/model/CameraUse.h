#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// Where video applications find "Phone Webcam" and which of them have it open. Each way of knowing
// the users is a source of its own: the loopback device's open file descriptors here; the camera
// graph's node links where the desktop routes cameras through it.
namespace CameraUse {

inline constexpr const char* cardLabel = "Phone Webcam";

// The programs using the camera, by name; a source that cannot tell returns an empty list.
using UserSource = std::function<std::vector<std::string>()>;

// "/dev/videoN" of the loopback device labelled "Phone Webcam", if there is one.
std::optional<std::string> loopbackDevice(const std::string& sysRoot = "/sys",
                                          const std::string& devRoot = "/dev");

// The names of the processes that have `device` open, from their file descriptors: sorted, each once,
// leaving out this process and the camera service that writes the device. Processes of other users
// cannot be read without privileges and are not listed.
std::vector<std::string> openBy(const std::string& device, const std::string& procRoot = "/proc");

// The users from every source, sorted, each once.
std::vector<std::string> users(const std::vector<UserSource>& sources);

} // namespace CameraUse

} // namespace tavlo
