#pragma once

#include "app/installer/CameraSystem.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tavlo::test {

// A computer whose camera situation the test sets.
class FakeCameraSystem : public CameraSystem {
public:
    std::optional<std::string> serviceBinary() override { return binary; }
    bool startService(const std::string& path) override {
        started = path;
        return starts;
    }
    Loopback loopback() override { return kernel; }
    Outputs outputs() override { return where; }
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
    std::string started;
    int prompts = 0;
    std::function<void(bool)> pendingPrompt;
};

} // namespace tavlo::test
