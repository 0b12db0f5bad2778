#pragma once

#include "app/check/SetupFinding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavlo {

// What the installer needs to know about, and do to, this computer. The real probes read the system;
// tests give a table of situations instead.
class CameraSystem {
public:
    // The kernel side of the webcam that every video application sees.
    struct Loopback {
        bool device = false;           // a loopback device labelled "Phone Webcam" exists
        bool loaded = false;           // the v4l2loopback module is loaded
        bool forRunningKernel = false; // the module is installed for the running kernel
        bool forOtherKernel = false;   // the module is installed for some other kernel only
        bool operator==(const Loopback&) const = default;
    };

    // Where video applications find the camera now, as the running service says.
    struct Outputs {
        std::string loopback; // the loopback device's path; empty without one
        std::string pipewire; // the PipeWire camera's node name; empty while it is not published
        bool operator==(const Outputs&) const = default;
    };

    // What the camera service answers on its object interface.
    struct Service {
        bool answers = false;     // something serves the socket and answered
        bool listsCamera = false; // its devices include "Phone Webcam"
        std::string build;        // the build it says it is
        int64_t pid = 0;          // the process serving the socket; 0 when unknown
        Outputs outputs;          // where video applications find the camera, as it says
        bool operator==(const Service&) const = default;
    };

    virtual ~CameraSystem() = default;

    // Whether the calls below can wait (processes, module checks): the installer then makes every one
    // but probeService, after and loadModule (which never wait) on a queue of its own, one at a time.
    // A system that knows at once (a table of situations) says no, and is called on the main thread.
    virtual bool callsCanWait() const { return true; }

    // The installer is going away: a call waiting on its queue gives up now, and later calls do not
    // wait. Any thread; only ending the system follows.
    virtual void leave() {}

    // The camera service next to the application, when it is there and executable.
    virtual std::optional<std::string> serviceBinary() = 0;

    // Starts the service, or finds it already running; whether it runs now.
    virtual bool startService(const std::string& binary) = 0;

    // Asks the service what it is; `done` runs later on the main thread (or at once, for a system that
    // knows without asking). A hung service costs the object interface's time-out, never the caller's
    // thread.
    virtual void probeService(std::function<void(Service)> done) = 0;

    // Whether the service this system started still runs (our child, or the user unit); true when it
    // was not started here.
    virtual bool serviceAlive() = 0;

    // Ends the running service: ours, the user unit, or the process `pid` that serves the socket.
    virtual void stopService(int64_t pid) = 0;

    // Runs `work` on the main thread after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;

    virtual Loopback loopback() = 0;

    // The setup check's finding when something blocks the camera that neither the approval nor a
    // restart mends (Secure Boot, a device without exclusive_caps, ...); none otherwise.
    virtual std::optional<SetupFinding> blockingProblem() { return {}; }

    // Asked once the service runs. A system that cannot ask says nothing.
    virtual Outputs outputs() { return {}; }

    // Loads the module through the administrator prompt; `done` runs later on the main thread with
    // whether the module loaded. The prompt may stay open for a long time, so this never blocks.
    virtual void loadModule(std::function<void(bool)> done) = 0;
};

} // namespace tavlo
