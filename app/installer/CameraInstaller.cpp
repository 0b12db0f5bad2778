#include "app/installer/CameraInstaller.h"

#include "TavloCore/Clock.h"
#include "camera-extension/interface/BuildVersion.h"

#include <algorithm>
#include <utility>

namespace tavlo {

std::string CameraInstaller::State::description() const {
    switch (kind_) {
    case Case::failed:
        return "failed(\"" + message_ + "\")" + (reason_.empty() ? "" : " (" + reason_ + ")");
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
        // Named as applications list it: the node's own name is not what they show.
        text += (text.empty() ? "" : " and as ") + std::string("\u201CPhone Webcam\u201D in PipeWire");
    return text;
}

CameraInstaller::CameraInstaller(CameraSystem& system, Changed changed)
    : system_(system), changed_(std::move(changed)), self_(std::make_shared<CameraInstaller*>(this)),
      context_(std::make_unique<QObject>()) {
    if (system_.callsCanWait())
        queue_ = std::make_unique<DispatchQueue>("tavlo-installer");
}

CameraInstaller::~CameraInstaller() {
    if (!queue_)
        return;
    // The call under way gives up its wait; the ones not begun are dropped. The system outlives
    // every call, and no result reaches the main thread from here on.
    system_.leave();
    queue_->stop();
}

CameraInstaller::State CameraInstaller::stateFor(const Situation& situation, const std::string& problem) {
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
    // A problem the setup check found on the module's side, which neither step mends.
    if (!problem.empty())
        return pipewire ? State::installed(where) : State::failed(problem);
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
    return pipewire ? State::installed(where) : State::failed(std::string(packageText));
}

void CameraInstaller::report(const State& state) {
    if (changed_)
        changed_(state);
}

void CameraInstaller::activate() {
    uint64_t generation = ++generation_;
    replaced_ = false;
    unanswered_ = 0;
    ask<std::optional<std::string>>(
        generation, [&system = system_] { return system.serviceBinary(); },
        [this, generation](std::optional<std::string> binary) {
            binary_ = std::move(binary);
            if (!binary_) {
                report(State::failed(std::string(moveText), "no camera service next to the application"));
                return;
            }
            look(generation);
        });
}

void CameraInstaller::alive(uint64_t generation, std::function<void(bool)> then) {
    ask<bool>(
        generation, [&system = system_] { return system.serviceAlive(); }, std::move(then));
}

void CameraInstaller::stop(uint64_t generation, int64_t pid, std::function<void()> then) {
    ask<bool>(
        generation,
        [&system = system_, pid] {
            system.stopService(pid);
            return true;
        },
        [then = std::move(then)](bool) { then(); });
}

void CameraInstaller::look(uint64_t generation) {
    system_.probeService(step(generation, &CameraInstaller::examine));
}

void CameraInstaller::examine(uint64_t generation, const CameraSystem::Service& service) {
    bool ours = service.build == BuildVersion::current();
    if (service.answers && ours && service.listsCamera) {
        up(generation, service);
    } else if (service.answers && !ours) {
        if (replaced_) {
            // Asked to stop, but still serving: give it a moment, then count it as trouble.
            if (monotonicNow() < stopDeadline_)
                system_.after(0.2, step(generation, &CameraInstaller::look));
            else
                trouble(generation,
                        "a camera service of another build (" + service.build + ") does not stop");
            return;
        }
        // Another build's service (an update since it started): ours replaces it.
        replaced_ = true;
        stopDeadline_ = monotonicNow() + answerSeconds;
        stop(generation, service.pid,
             [this, generation] { system_.after(0.2, step(generation, &CameraInstaller::look)); });
    } else if (service.answers) {
        trouble(generation, "the camera service does not list \"Phone Webcam\"");
    } else {
        start(generation);
    }
}

void CameraInstaller::start(uint64_t generation) {
    ++starts_;
    ask<bool>(
        generation, [&system = system_, binary = *binary_] { return system.startService(binary); },
        [this, generation](bool running) {
            if (!running) {
                trouble(generation, "the camera service could not be started");
                return;
            }
            awaitAnswer(generation, monotonicNow() + answerSeconds);
        });
}

void CameraInstaller::awaitAnswer(uint64_t generation, double deadline) {
    system_.probeService([self = std::weak_ptr<CameraInstaller*>(self_), generation,
                          deadline](const CameraSystem::Service& service) {
        auto installer = self.lock();
        if (!installer || (*installer)->generation_ != generation)
            return;
        CameraInstaller& me = **installer;
        if (service.answers && service.listsCamera && service.build == BuildVersion::current()) {
            me.up(generation, service);
            return;
        }
        me.alive(generation, [&me, self, generation, deadline, pid = service.pid](bool running) {
            if (!running) {
                me.trouble(generation, "the camera service exited right after it started");
            } else if (monotonicNow() < deadline) {
                me.system_.after(0.2, [self, generation, deadline] {
                    auto again = self.lock();
                    if (again && (*again)->generation_ == generation)
                        (*again)->awaitAnswer(generation, deadline);
                });
            } else {
                me.stop(generation, pid, [&me, generation] {
                    me.trouble(generation, "the camera service started but does not answer");
                });
            }
        });
    });
}

void CameraInstaller::up(uint64_t generation, const CameraSystem::Service& service) {
    retry_ = firstRetrySeconds;
    unanswered_ = 0;
    using Kernel = std::pair<CameraSystem::Loopback, std::string>;
    ask<Kernel>(
        generation,
        [&system = system_] {
            CameraSystem::Loopback loopback = system.loopback();
            return Kernel{loopback, system.blockingProblem()};
        },
        [this, generation, outputs = service.outputs](Kernel kernel) {
            report(stateFor(Situation{true, true, kernel.first, outputs}, kernel.second));
            system_.after(watchSeconds, step(generation, &CameraInstaller::watch));
        });
}

void CameraInstaller::watch(uint64_t generation) {
    alive(generation, [this, generation](bool running) {
        if (!running)
            trouble(generation, "the camera service exited");
        else
            check(generation);
    });
}

void CameraInstaller::check(uint64_t generation) {
    system_.probeService([self = std::weak_ptr<CameraInstaller*>(self_),
                          generation](const CameraSystem::Service& service) {
        auto installer = self.lock();
        if (!installer || (*installer)->generation_ != generation)
            return;
        CameraInstaller& me = **installer;
        if (service.answers && service.listsCamera) {
            me.unanswered_ = 0;
        } else if (!service.answers && ++me.unanswered_ >= hungChecks) {
            // Alive but silent for several checks: hung. It is ended and started again.
            me.stop(generation, 0,
                    [&me, generation] { me.trouble(generation, "the camera service stopped answering"); });
            return;
        }
        me.system_.after(watchSeconds, me.step(generation, &CameraInstaller::watch));
    });
}

void CameraInstaller::trouble(uint64_t generation, const std::string& reason) {
    report(State::failed(std::string(genericText), reason));
    double pause = retry_;
    retry_ = std::min(retry_ * 2, lastRetrySeconds);
    replaced_ = false;
    unanswered_ = 0;
    system_.after(pause, step(generation, &CameraInstaller::look));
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
