#pragma once

#include "app/installer/CameraSystem.h"
#include "camera-extension/interface/BuildVersion.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::test {

// A computer whose camera situation the test sets.
class FakeCameraSystem : public CameraSystem {
public:
    bool callsCanWait() const override { return false; }
    std::optional<std::string> serviceBinary() override { return binary; }
    bool startService(const std::string& path) override {
        started = path;
        return starts;
    }
    // The fake answers at once: a started service that starts answers, with this build.
    void probeService(std::function<void(Service)> done) override {
        Service service = running;
        if (!started.empty() && starts) {
            service.answers = true;
            service.listsCamera = true;
            service.build = BuildVersion::current();
            service.outputs = where;
        }
        done(service);
    }
    bool serviceAlive() override { return starts; }
    void stopService(int64_t pid) override { stopped.push_back(pid); }
    void after(double seconds, std::function<void()> work) override {
        later.push_back({seconds, std::move(work)});
    }
    Loopback loopback() override { return kernel; }
    Outputs outputs() override { return where; }
    std::optional<SetupFinding> blockingProblem() override { return problem; }
    void loadModule(std::function<void(bool)> done) override {
        ++prompts;
        pendingPrompt = std::move(done);
    }

    // The administrator prompt closes; `loaded` tells whether the module came up.
    void finishPrompt(bool loaded) {
        if (loaded)
            kernel = Loopback{true, true, true, false};
        auto done = std::exchange(pendingPrompt, nullptr);
        if (done)
            done(loaded);
    }

    std::optional<std::string> binary = std::string("/opt/tavlo/tavlo-camera");
    bool starts = true;
    Loopback kernel{true, true, true, false};
    Outputs where;
    std::optional<SetupFinding> problem; // what the setup check finds wrong with the module, if anything
    std::string started;
    Service running;              // what answers before anything was started here
    std::vector<int64_t> stopped; // stopService calls
    std::vector<std::pair<double, std::function<void()>>> later; // after() calls, never run by themselves
    int prompts = 0;
    std::function<void(bool)> pendingPrompt;
};

} // namespace tavlo::test
