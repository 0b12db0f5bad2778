/*
 * Builds the one-line text of a camera failure: a switch names the kind, then the build and the
 * finding's sentence follow in parentheses where present.
 */
#include "app/installer/CameraFailure.h"

namespace tavlo {

namespace {

const char* kindName(CameraFailure::Kind kind) {
    using Kind = CameraFailure::Kind;
    // With no default label, a compiler can warn when a new kind lacks its case.
    switch (kind) {
    case Kind::serviceMissing:
        return "serviceMissing";
    case Kind::serviceStopped:
        return "serviceStopped";
    case Kind::noModule:
        return "noModule";
    case Kind::foreignModule:
        return "foreignModule";
    case Kind::setupProblem:
        return "setupProblem";
    case Kind::otherBuild:
        return "otherBuild";
    case Kind::cameraNotListed:
        return "cameraNotListed";
    case Kind::startFailed:
        return "startFailed";
    case Kind::exitedAtStart:
        return "exitedAtStart";
    case Kind::silentAtStart:
        return "silentAtStart";
    case Kind::exited:
        return "exited";
    case Kind::stoppedAnswering:
        return "stoppedAnswering";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "CameraFailure";
}

} // namespace

std::string describe(const CameraFailure& failure) {
    std::string text = kindName(failure.kind);
    // The fields decide, not the kind: otherBuild with build "7" gives "otherBuild (build 7)".
    if (!failure.build.empty())
        text += " (build " + failure.build + ")";
    if (failure.finding)
        text += " (" + failure.finding->sentence() + ")";
    return text;
}

} // namespace tavlo
