#pragma once

#include "WsClient.h"
#include "support/ChildProcess.h"

#include <memory>
#include <optional>
#include <string>

namespace tavlo::test {

// Debian's chromium, headless and phone-sized, with a fake camera fed from a y4m file, accepting the
// one certificate whose public key it is given, driven over its DevTools port with our own WebSocket
// client. Its profile lives in a fresh folder that goes with it.
class Browser {
public:
    static constexpr const char* binary = "/usr/bin/chromium";

    // Why it cannot run here, or nothing.
    static std::optional<std::string> unavailable();

    // Throws std::runtime_error when it does not come up.
    Browser(const std::string& folder, const std::string& y4m, const std::string& certificatePin,
            const std::map<std::string, std::string>& environment = {}, const std::string& netns = {});
    ~Browser();

    void open(const std::string& url);
    void reload();
    // The value of a JavaScript expression turned into a string.
    std::string evaluate(const std::string& expression, double timeout = 10);
    // Polls `expression` until it gives `expected`; the last value.
    std::string waitFor(const std::string& expression, const std::string& expected, double timeout);

    std::string output() { return process_->output(); }

private:
    std::string call(const std::string& method, const std::string& params, double timeout);

    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<WsClient> devtools_;
    int next_ = 0;
};

// A y4m file of the moving test pattern whose time strip carries each picture's number from 1 (the
// strip's value k reads back as k / 10,000 seconds; an all-dark strip, as the idle picture shows, is 0).
void writeY4m(const std::string& path, int width, int height, int fps, int frames);

// The JSON string literal of a text.
std::string quoted(const std::string& text);

} // namespace tavlo::test
