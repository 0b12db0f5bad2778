#pragma once

#include "app/check/SystemTree.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// What the setup checker knows about the camera's chain on this computer, read once. Plain values, so
// that the verdict (SetupCheck) is a function of them alone.
struct SetupFacts {
    static constexpr const char* cardLabel = "Phone Webcam";
    static constexpr const char* serviceCommand = "tavlo-camera";

    enum class Service {
        notAsked,     // the caller did not ask (the problem report, which must not block)
        notRunning,   // no socket
        notAnswering, // a socket nobody answers on, or no answer in time
        noCamera,     // it answers without "Phone Webcam"
        answering,
    };

    struct Holder {
        int pid = 0;
        std::string command;
        bool operator==(const Holder&) const = default;
    };

    std::string kernelRelease;
    std::vector<std::string> moduleKernels; // kernels whose modules.dep lists v4l2loopback, sorted
    // Of moduleKernels, those whose image is installed (all of them when the tree names no boot folder).
    std::vector<std::string> bootableKernels;
    bool headersInstalled = false; // <modulesRoot>/<running>/build exists
    // Asked of apt only while the running kernel has no module and no headers: whether Debian has
    // its headers package (none: apt could not be asked), and, when it has not, the packages of a
    // Debian kernel with its headers for this machine (empty when apt has none).
    std::optional<bool> headersPackage;
    std::string debianKernelPackages;
    std::string dkmsVersion;   // the v4l2loopback version DKMS holds; empty when none
    std::string dkmsFailedLog; // make.log of a build that left no module; empty when none
    bool secureBoot = false;
    std::optional<bool> moduleSigned; // the running kernel's module file; unknown when compressed
    bool approvalPrompt = false;      // pkexec is there for Tavlo's approval button
    bool loaded = false;
    std::string loadedVersion;
    std::string devicePath;                // "/dev/videoN" of "Phone Webcam"; empty when none
    std::vector<std::string> otherDevices; // labels of the module's other devices
    std::optional<bool> exclusiveCaps;     // of "Phone Webcam"; unknown when the module does not say
    bool canOpen = false;                  // this user may read and write the device
    bool serviceHolds = false;             // the camera service has the device open
    std::vector<Holder> holders;           // other programs that have it open
    Service service = Service::notAsked;
    // Whether PipeWire offers "Phone Webcam", as the camera service tells; none when it was not asked.
    std::optional<bool> pipewireNode;

    // The headers package of a kernel, as Debian names it.
    static std::string headersPackageOf(const std::string& release) { return "linux-headers-" + release; }

    // Reads everything but the service (left notAsked) and PipeWire (left none): CameraServiceProbe.
    static SetupFacts read(const SystemTree& tree);
};

} // namespace tavlo
