#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

class CameraObjects;

// Where video applications find "Phone Webcam" and which of them have it open. Each way of knowing
// the users is a source of its own: the loopback device's open file descriptors, and the links of the
// camera service's PipeWire node, where the desktop routes cameras through PipeWire.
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

// The programs whose PipeWire nodes are linked to the camera's node, as the camera service lists them.
// Each is named as openBy() names it where its process can be read (so a program seen both ways is one
// name), else by the name it gives PipeWire; this process and the camera service are left out. No
// service, no PipeWire, or a service from before the list: none.
std::vector<std::string> linkedBy(CameraObjects& service, const std::string& procRoot = "/proc");

// Longest name shown, in characters; a longer one ends in "…".
inline constexpr size_t maxNameLength = 32;

// A program's name from outside as the window may show it: valid UTF-8 (a broken sequence becomes
// U+FFFD), without control, line-breaking or direction-changing characters, trimmed, at most
// maxNameLength characters.
std::string printable(std::string_view name);

// The users from every source, each made printable, sorted, each once.
std::vector<std::string> users(const std::vector<UserSource>& sources);

} // namespace CameraUse

} // namespace tavlo
