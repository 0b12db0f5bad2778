/*
 * Starts a headless chromium as a child process, drives it over its DevTools WebSocket, and writes
 * the clip its fake camera plays. The constructor launches it, reads the chosen port from the
 * profile folder, asks over HTTP for the first page's socket and upgrades to that. From then on
 * open, reload and evaluate go through call, which sends a numbered request and reads until the
 * reply with that number; waitFor polls evaluate. Messages that are not the awaited reply are
 * dropped, so calls on one Browser must not overlap.
 */
#include "Browser.h"

#include "TavloCore/video/YuvPicture.h"
#include "app/webphone/WebPhoneStream.h"
#include "phone/TestPattern.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavlo::test {

std::optional<std::string> Browser::unavailable() {
    if (::access(binary, X_OK) != 0)
        return std::string("chromium is not installed at ") + binary;
    return std::nullopt;
}

std::string quoted(const std::string& text) {
    return jsonString(text);
}

Browser::Browser(const std::string& folder, const std::string& y4m, const std::string& pin,
                 const std::map<std::string, std::string>& environment, const std::string& netns)
    : folder_(folder) {
    // Emptied before launch, because a DevToolsActivePort file left by an earlier run would be
    // taken for the new browser's port.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::vector<std::string> args{"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-default-apps",
                                  "--window-size=412,915",
                                  "--user-data-dir=" + folder_,
                                  "--use-fake-device-for-media-stream",
                                  "--use-fake-ui-for-media-stream",
                                  "--use-file-for-fake-video-capture=" + y4m,
                                  "--ignore-certificate-errors-spki-list=" + pin,
                                  "--remote-debugging-port=0",
                                  "about:blank"};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0)
        args.insert(args.begin(), "--no-sandbox");
    std::string program = binary;
    // The command becomes "ip netns exec <netns> /usr/bin/chromium ...". This insert has to follow
    // the --no-sandbox one: the other way round that flag would land in front of "netns" and go to
    // ip.
    if (!netns.empty()) {
        args.insert(args.begin(), {"netns", "exec", netns, binary});
        program = "/usr/sbin/ip";
    }
    process_ = std::make_unique<ChildProcess>(program, args, environment);

    uint16_t port = 0;
    // Debugging port 0 lets chromium pick a free port, which it writes as the first line of this
    // file. A missing or still empty file fails the read and is tried again, for about 15 seconds
    // in all.
    for (int i = 0; i < 300 && !port; ++i) {
        std::ifstream file(folder_ + "/DevToolsActivePort");
        int value = 0;
        if (file >> value)
            port = uint16_t(value);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!port)
        throw std::runtime_error("chromium did not open its DevTools port: " + process_->output());
    // The first page's own DevTools socket.
    std::string target;
    // The port can answer before a page exists, so the list is asked for again on a fresh
    // connection, the request having told the server to close the old one.
    for (int i = 0; i < 100 && target.empty(); ++i) {
        WsClient http(port, false);
        http.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        std::string answer;
        // The list is a JSON array: complete once its closing bracket came.
        for (std::string got; answer.find("} ]") == std::string::npos &&
                              answer.find("[ ]") == std::string::npos &&
                              !(got = http.readSome(65536, 2)).empty();)
            answer += got;
        size_t page = answer.find("\"type\": \"page\"");
        // The search starts at the page's type, so the address found is one listed after it and
        // not that of an earlier target. Without a page, npos is carried on and the next try
        // follows.
        size_t at = page == std::string::npos ? page : answer.find("\"webSocketDebuggerUrl\": \"ws://", page);
        if (at != std::string::npos)
            at = answer.find("ws://", at);
        if (page != std::string::npos && at != std::string::npos)
            target = answer.substr(at, answer.find('"', at) - at);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (target.empty())
        throw std::runtime_error("chromium offered no page");
    devtools_ = std::make_unique<WsClient>(port, false);
    std::string path = target.substr(target.find("/devtools/"));
    if (devtools_->upgrade(path, "127.0.0.1:" + std::to_string(port), "") != 101)
        throw std::runtime_error("chromium refused its DevTools socket");
}

Browser::~Browser() {
    // The socket goes before the process it talks to, and the folder last, since a running
    // chromium keeps writing to its profile. The error code keeps a failed removal from throwing
    // out of the destructor.
    devtools_.reset();
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Browser::call(const std::string& method, const std::string& params, double timeout) {
    int id = ++next_;
    // `params` goes in as it is and must already be JSON; callers pass text through quoted().
    devtools_->sendText("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                        "\",\"params\":" + params + "}");
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < until) {
        auto message = devtools_->receive(timeout);
        if (!message)
            break;
        // The comma ends the number, so request 1 does not take the reply to request 12. Events,
        // which carry no id, and late replies to calls that timed out fail this test and are
        // skipped.
        if (message->text.rfind("{\"id\":" + std::to_string(id) + ",", 0) == 0)
            return message->text;
    }
    throw std::runtime_error("chromium did not answer " + method);
}

void Browser::open(const std::string& url) {
    call("Page.navigate", "{\"url\":" + quoted(url) + "}", 20);
}

void Browser::reload() {
    call("Page.reload", "{}", 20);
}

// String() runs inside the page, so null, booleans and numbers arrive as the texts "null", "true"
// or "30", and callers compare plain strings.
std::string Browser::evaluate(const std::string& expression, double timeout) {
    std::string answer =
        call("Runtime.evaluate",
             "{\"expression\":" + quoted("String(" + expression + ")") + ",\"returnByValue\":true}", timeout);
    return jsonField(answer, "value");
}

// Running out of time is not an exception here: the caller gets the last value and can show what
// the page had instead. The expression is evaluated at least once, even with a timeout of zero.
std::string Browser::waitFor(const std::string& expression, const std::string& expected, double timeout) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::string value;
    do {
        try {
            value = evaluate(expression, 5);
        } catch (const std::runtime_error&) {
            value.clear(); // navigating
        }
        if (value == expected)
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return value;
}

void writeY4m(const std::string& path, int width, int height, int fps, int frames) {
    std::ofstream out(path, std::ios::binary);
    // Progressive pictures, square pixels, 4:2:0 planes. The chroma planes are half as wide and
    // half as high, so width and height should be even.
    out << "YUV4MPEG2 W" << width << " H" << height << " F" << fps << ":1 Ip A1:1 C420jpeg\n";
    TestPattern pattern(width, height);
    YuvPicture picture(width, height);
    // A fixed seed makes the grain, and so the file, the same on each run.
    uint32_t seed = 12345;
    for (int k = 0; k < frames; ++k) {
        pattern.draw(k, (k + 1) * 1e-4, picture);
        // Grain below the strip, new in every picture, so the encoder has as much to do as with a real
        // camera (a clean pattern compresses to almost nothing).
        for (int row = height / 10; row < height; ++row) {
            // At 720 rows the grain starts at row 72, which leaves the time strip above it
            // readable.
            uint8_t* line = picture.plane(0) + size_t(row) * size_t(picture.stride(0));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top five bits give 0 to 31, so the grain is -16 to 15. A luma of 250 plus 15
                // is held at 255; without the clamp it would wrap round to 9, a dark dot.
                line[x] = uint8_t(std::clamp(int(line[x]) + int(seed >> 27) - 16, 0, 255));
            }
        }
        out << "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            // A 1280x720 picture has one plane of that size and two of 640x360. Rows are written
            // one at a time because the stride may be wider than the picture, and y4m has no
            // padding between rows.
            int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (int row = 0; row < h; ++row)
                out.write(reinterpret_cast<const char*>(picture.plane(plane) +
                                                        size_t(row) * size_t(picture.stride(plane))),
                          w);
        }
    }
}

} // namespace tavlo::test
