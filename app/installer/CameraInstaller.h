#pragma once

#include "app/installer/CameraSystem.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavlo {

// Sets up the virtual camera at every start of the application: the camera service must run, and the
// loopback device that video applications open must exist, or the service must publish the camera on
// PipeWire (which needs no module). Reports each state change to its owner.
// Main thread only.
class CameraInstaller {
public:
    class State {
    public:
        enum class Case { failed, unknown, needsApproval, needsRestart, installed };

        State() = default;
        static State failed(std::string message) { return State(Case::failed, std::move(message)); }
        static State unknown() { return State(Case::unknown); }
        // `where`: the outputs that already serve applications (the PipeWire camera, while the loopback
        // device waits for its module).
        static State needsApproval(CameraSystem::Outputs where = {}) {
            return State(Case::needsApproval, {}, where);
        }
        static State needsRestart(CameraSystem::Outputs where = {}) {
            return State(Case::needsRestart, {}, where);
        }
        static State installed(CameraSystem::Outputs where = {}) { return State(Case::installed, {}, where); }

        Case kind() const { return kind_; }
        // The sentence to show; empty unless failed.
        const std::string& message() const { return message_; }

        // Where video applications find the camera now (may be unknown).
        const CameraSystem::Outputs& where() const { return where_; }
        // The same for people: "/dev/video10 and the PipeWire camera tavlo_phone_webcam"; empty when
        // unknown.
        std::string whereText() const;

        // The case name, or failed("message"), as the problem report lists it.
        std::string description() const;

        bool operator==(const State&) const = default;

    private:
        explicit State(Case kind, std::string message = {}, CameraSystem::Outputs where = {})
            : kind_(kind), message_(std::move(message)), where_(std::move(where)) {}

        Case kind_ = Case::unknown;
        std::string message_;
        CameraSystem::Outputs where_;
    };

    // Everything the decision depends on, read from the system in this order.
    struct Situation {
        bool serviceFound = false;
        bool serviceRunning = false;
        CameraSystem::Loopback loopback;
        CameraSystem::Outputs outputs;
    };

    static constexpr std::string_view moveText =
        "Move Tavlo to your Applications folder, then open it again.";
    static constexpr std::string_view genericText =
        "The camera could not be set up. Open Tavlo from Applications and try again.";

    using Changed = std::function<void(const State&)>;

    CameraInstaller(CameraSystem& system, Changed changed);
    CameraInstaller(const CameraInstaller&) = delete;
    CameraInstaller& operator=(const CameraInstaller&) = delete;

    // Starts the service and looks at the loopback device; reports the resulting state.
    void activate();

    // The approval step: asks for the administrator to load the module, then looks again. A second
    // request while the prompt is open is ignored.
    void approve();

    static State stateFor(const Situation& situation);

private:
    CameraSystem& system_;
    Changed changed_;
    bool approving_ = false; // main thread
    // Lets a prompt that ends after the installer is gone find nobody to report to.
    std::shared_ptr<CameraInstaller*> self_;
};

} // namespace tavlo
