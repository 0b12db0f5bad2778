#pragma once

#include <string>

namespace tavlo {

// One link of the chain from the kernel module to a video application, as the setup checker found it:
// what holds or what is wrong, and for a broken link the one command or click that fixes it.
struct SetupFinding {
    // The links in the order the chain is walked.
    enum class Link {
        modulePackage, // v4l2loopback is installed (v4l2loopback-dkms)
        moduleBuilt,   // built for the running kernel
        moduleSigned,  // loadable under Secure Boot
        moduleLoaded,
        device,        // a device labelled "Phone Webcam"
        exclusiveCaps, // browsers list the device
        deviceAccess,  // this user may open it
        service,       // the camera service runs and publishes "Phone Webcam"
        deviceWriter,  // the service, and no other program, writes the device
        pipewire,      // PipeWire offers the camera (where that output exists)
    };

    Link link = Link::modulePackage;
    bool ok = false;
    std::string what; // a sentence
    std::string fix;  // empty when ok
    // Whether a restart (into the kernel the module is built for) is the fix.
    bool restart = false;

    // what, then the fix, as one text for the window.
    std::string sentence() const;

    bool operator==(const SetupFinding&) const = default;
};

} // namespace tavlo
