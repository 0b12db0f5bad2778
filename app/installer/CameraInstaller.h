#pragma once

#include "TavloCore/DispatchQueue.h"
#include "app/installer/CameraSystem.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// Sets up the virtual camera at every start of the application: the camera service must run and answer
// (list "Phone Webcam" on its object interface), be of this build (a service left running by another
// build is replaced, as an update replaces an older extension), and the loopback device that video
// applications open must exist, or the service must publish the camera on PipeWire (which needs no
// module). Afterwards it watches the service: one that exits or stops answering is reported and
// started again, with a growing pause between attempts. Reports each state change to its owner.
// Main thread only; when the system's calls can wait (process runs, module checks) they run on the
// installer's own queue and their results come back to the main thread.
class CameraInstaller {
public:
    class State {
    public:
        enum class Case { failed, unknown, needsApproval, needsRestart, installed };

        State() = default;
        // `reason` says what went wrong, for the problem report and diagnostics; it is not shown.
        static State failed(std::string message, std::string reason = {}) {
            State state(Case::failed, std::move(message));
            state.reason_ = std::move(reason);
            return state;
        }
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

        const std::string& reason() const { return reason_; }

        // Where video applications find the camera now (may be unknown).
        const CameraSystem::Outputs& where() const { return where_; }
        // The same for people: "/dev/video10 and as “Phone Webcam” in PipeWire"; empty when
        // unknown.
        std::string whereText() const;

        // The case name, or failed("message") with its reason, as the problem report lists it.
        std::string description() const;

        // The same case, text and outputs: the reason does not change what is shown.
        bool operator==(const State& other) const {
            return kind_ == other.kind_ && message_ == other.message_ && where_ == other.where_;
        }

    private:
        explicit State(Case kind, std::string message = {}, CameraSystem::Outputs where = {})
            : kind_(kind), message_(std::move(message)), where_(std::move(where)) {}

        Case kind_ = Case::unknown;
        std::string message_;
        std::string reason_;
        CameraSystem::Outputs where_;
    };

    // Everything the decision depends on, read from the system in this order.
    struct Situation {
        bool serviceFound = false;
        bool serviceRunning = false;
        CameraSystem::Loopback loopback;
        CameraSystem::Outputs outputs;
    };

    // The camera service is not next to the application: a copy that was moved out of its package.
    static constexpr std::string_view moveText =
        "Install Tavlo with its camera service tavlo-camera, then open it again.";
    static constexpr std::string_view genericText =
        "The camera could not be set up. Run tavlo --check in a terminal to see why.";
    static constexpr std::string_view packageText =
        "Install the camera module: sudo apt install v4l2loopback-dkms, then open Tavlo again.";

    using Changed = std::function<void(const State&)>;

    CameraInstaller(CameraSystem& system, Changed changed);
    // Tells the system to leave (a call still running on the queue gives up its wait) and waits for
    // that call: the system must outlive it.
    ~CameraInstaller();
    CameraInstaller(const CameraInstaller&) = delete;
    CameraInstaller& operator=(const CameraInstaller&) = delete;

    // A started service must answer within this many seconds.
    static constexpr double answerSeconds = 5;
    // How often a running service is asked whether it still answers.
    static constexpr double watchSeconds = 2;
    // Unanswered checks in a row after which a running service counts as hung and is replaced.
    static constexpr int hungChecks = 3;
    // The pause before restarting a service that failed: doubled after each failure, up to the last.
    static constexpr double firstRetrySeconds = 0.5;
    static constexpr double lastRetrySeconds = 30;

    // Makes sure the service of this build runs and answers, looks at the loopback device, reports the
    // resulting state, and from then on watches the service.
    void activate();

    // Services started by this installer (for diagnostics and tests).
    int starts() const { return starts_; }

    // The approval step: asks for the administrator to load the module, then looks again. A second
    // request while the prompt is open is ignored.
    void approve();

    // `problem`: the setup check's sentence for a blocking problem (CameraSystem::blockingProblem).
    static State stateFor(const Situation& situation, const std::string& problem = {});

private:
    // Every step below runs on the main thread; a step scheduled for a generation that has since
    // changed (activate again) does nothing.
    void look(uint64_t generation);
    void examine(uint64_t generation, const CameraSystem::Service& service);
    void start(uint64_t generation);
    void awaitAnswer(uint64_t generation, double deadline);
    void up(uint64_t generation, const CameraSystem::Service& service);
    void watch(uint64_t generation);
    void check(uint64_t generation); // asks a running service whether it still answers
    void trouble(uint64_t generation, const std::string& reason);
    void report(const State& state);
    void alive(uint64_t generation, std::function<void(bool)> then);
    void stop(uint64_t generation, int64_t pid, std::function<void()> then);

    // Runs `work` (a call into the system) on the queue, or here, then `then` with its result on the
    // main thread unless the installer is gone or a newer activation has started.
    template <typename Result>
    void ask(uint64_t generation, std::function<Result()> work, std::function<void(Result)> then) {
        auto guarded = [self = std::weak_ptr<CameraInstaller*>(self_), generation,
                        then = std::move(then)](Result result) {
            auto installer = self.lock();
            if (installer && (*installer)->generation_ == generation)
                then(std::move(result));
        };
        if (!queue_) {
            guarded(work());
            return;
        }
        queue_->async([context = context_.get(), work = std::move(work), guarded = std::move(guarded)] {
            Result result = work();
            // The context lives until the queue has stopped, so it is still there.
            QMetaObject::invokeMethod(
                context, [guarded, result = std::move(result)] { guarded(result); }, Qt::QueuedConnection);
        });
    }

    // `method` as a callback for later: it does nothing once the installer is gone or a newer
    // activation has started.
    template <typename... Arguments>
    auto step(uint64_t generation, void (CameraInstaller::*method)(uint64_t, Arguments...)) {
        return [self = std::weak_ptr<CameraInstaller*>(self_), generation, method](Arguments... arguments) {
            auto installer = self.lock();
            if (installer && (*installer)->generation_ == generation)
                ((*installer)->*method)(generation, arguments...);
        };
    }

    CameraSystem& system_;
    Changed changed_;
    std::optional<std::string> binary_;
    uint64_t generation_ = 0;
    int starts_ = 0;
    int unanswered_ = 0; // checks in a row without an answer
    double retry_ = firstRetrySeconds;
    bool replaced_ = false;   // another build was asked to stop in this generation
    double stopDeadline_ = 0; // monotonic: by then it must have stopped
    bool approving_ = false;  // main thread
    // Lets a prompt that ends after the installer is gone find nobody to report to.
    std::shared_ptr<CameraInstaller*> self_;
    std::unique_ptr<QObject> context_; // main thread; results are posted to it
    // Makes the calls that can wait; null when the system answers at once. Declared last: it stops
    // before context_ goes.
    std::unique_ptr<DispatchQueue> queue_;
};

} // namespace tavlo
