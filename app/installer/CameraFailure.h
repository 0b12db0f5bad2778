#pragma once

#include "app/check/SetupFinding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavlo {

// Why the virtual camera is not set up, with what its wording needs; worded for people by the window
// alone (MacView::cameraFailureText), which the headless run shares.
struct CameraFailure {
    enum class Kind : uint8_t {
        serviceMissing,   // no camera service next to the application: a copy moved out of its package
        serviceStopped,   // the camera service does not run
        noModule,         // no loopback module for any kernel, and no PipeWire camera
        foreignModule,    // the module is loaded without our device, by another program
        setupProblem,     // the setup check found a link broken that neither approval nor restart mends
        otherBuild,       // a service of another build does not stop
        cameraNotListed,  // the service answers but does not list "Phone Webcam"
        startFailed,      // the service could not be started
        exitedAtStart,    // the service exited right after it started
        silentAtStart,    // the service started but does not answer
        exited,           // the service that ran exited
        stoppedAnswering, // the service that ran stopped answering
    };

    CameraFailure(Kind kind = Kind::serviceStopped, std::string build = {},
                  std::optional<SetupFinding> finding = {})
        : kind(kind), build(std::move(build)), finding(std::move(finding)) {}

    Kind kind;
    std::string build;                   // otherBuild: the build of the service that stays
    std::optional<SetupFinding> finding; // setupProblem: the broken link as the setup check found it

    bool operator==(const CameraFailure&) const = default;
};

// The kind's name, with the build or the finding's link, for the problem report and diagnostics.
std::string describe(const CameraFailure& failure);

} // namespace tavlo
