#include "app/installer/CameraInstaller.h"

namespace tavlo {

std::string CameraInstaller::State::description() const {
    switch (kind_) {
    case Case::failed:
        return "failed(\"" + message_ + "\")";
    case Case::unknown:
        return "unknown";
    case Case::needsApproval:
        return "needsApproval";
    case Case::needsRestart:
        return "needsRestart";
    case Case::installed:
        return "installed";
    }
    return "unknown";
}

std::string CameraInstaller::State::whereText() const {
    std::string text = where_.loopback;
    if (!where_.pipewire.empty())
        text += (text.empty() ? "" : " and ") + std::string("the PipeWire camera ") + where_.pipewire;
    return text;
}

CameraInstaller::CameraInstaller(CameraSystem& system, Changed changed)
    : system_(system), changed_(std::move(changed)), self_(std::make_shared<CameraInstaller*>(this)) {}

CameraInstaller::State CameraInstaller::stateFor(const Situation& situation) {
    if (!situation.serviceFound)
        return State::failed(std::string(moveText));
    if (!situation.serviceRunning)
        return State::failed(std::string(genericText));
    const CameraSystem::Loopback& loopback = situation.loopback;
    const CameraSystem::Outputs& where = situation.outputs;
    // Applications that use PipeWire (browsers through the Camera portal, sandboxed ones) need no module:
    // with the PipeWire camera the camera is there. The module's steps are still offered where they
    // can give the loopback device, which applications that open /dev/video* need.
    const bool pipewire = !where.pipewire.empty();
    if (loopback.device)
        return State::installed(where);
    // Loaded without our device (another program's loopback cameras): loading again changes nothing,
    // and unloading could take a camera away from a program that uses it.
    if (loopback.loaded)
        return pipewire ? State::installed(where) : State::failed(std::string(genericText));
    if (loopback.forRunningKernel)
        return State::needsApproval(where);
    if (loopback.forOtherKernel)
        return State::needsRestart(where);
    return pipewire ? State::installed(where) : State::failed(std::string(genericText));
}

void CameraInstaller::activate() {
    Situation situation;
    if (auto binary = system_.serviceBinary()) {
        situation.serviceFound = true;
        situation.serviceRunning = system_.startService(*binary);
        if (situation.serviceRunning) {
            situation.loopback = system_.loopback();
            situation.outputs = system_.outputs();
        }
    }
    State state = stateFor(situation);
    if (changed_)
        changed_(state);
}

void CameraInstaller::approve() {
    if (approving_)
        return;
    approving_ = true;
    system_.loadModule([self = std::weak_ptr<CameraInstaller*>(self_)](bool) {
        auto installer = self.lock();
        if (!installer)
            return;
        (*installer)->approving_ = false;
        // Whether or not the prompt succeeded, the system tells what the user now has.
        (*installer)->activate();
    });
}

} // namespace tavlo
