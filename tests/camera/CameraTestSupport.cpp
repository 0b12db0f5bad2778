/*
 * Gives camera tests a private service process, a client that finds and starts its streams, and
 * colour arithmetic to check what arrives. A runtime directory comes first, then a service told to
 * use it through its environment, then clients on the socket below it. Test pictures go in as flat
 * Y, Cb and Cr planes, and received samples are turned back to BGRA and compared within a
 * tolerance. Most helpers throw on failure, so a test stops at the first broken step.
 */
#include "CameraTestSupport.h"

#include "TavloCore/Clock.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

// Fontconfig loses a few hundred bytes while it parses its configuration (the idle picture's text);
// the leak checker of sanitizer builds is told so, and stays strict about everything else.
extern "C" const char* __lsan_default_suppressions() {
    // The sanitizer runtime looks this function up by its unmangled name, so it has to keep C
    // linkage and that exact spelling.
    return "leak:libfontconfig.so\n";
}
// Pango starts fontconfig on a thread of its own; fontconfig's atomics are invisible to the race
// checker of sanitizer builds, which would report their every use.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n";
}

namespace tavlo::test {

TemporaryRuntime::TemporaryRuntime() {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tavlo-camera-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryRuntime::~TemporaryRuntime() {
    // With an error code, a failed removal is dropped; an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The path is copied, but the directory itself must outlive the service, so the TemporaryRuntime
// has to be declared before it.
ServiceProcess::ServiceProcess(const TemporaryRuntime& runtime) : runtime_(runtime.path()) {
    start();
}

int ServiceProcess::restart() {
    int status = stop();
    start();
    return status;
}

void ServiceProcess::start() {
    std::vector<std::string> environment;
    // An inherited value is left out so that the child sees exactly one entry; the 18 characters
    // compared include the equals sign.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "TAVLO_RUNTIME_DIR=", 18) != 0)
            environment.push_back(*entry);
    environment.push_back("TAVLO_RUNTIME_DIR=" + runtime_);
    // These pointers refer into the strings above, so they are taken only once that vector has
    // stopped growing.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string binary = TAVLO_CAMERA_BINARY;
    char* argv[] = {binary.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start " + binary);
    // Serving once a connection is accepted.
    double deadline = monotonicNow() + 20;
    while (monotonicNow() < deadline) {
        int status;
        // An early exit is noticed here instead of after the full 20 seconds. The child is now
        // reaped, so pid_ is reset to keep stop() from signalling a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tavlo-camera ended at start");
        }
        ObjectClient probe(runtime_ + "/tavlo/camera");
        if (probe.connect())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // When the constructor called start(), its exception means the destructor won't run, so the
    // child has to be ended here.
    stop();
    throw std::runtime_error("tavlo-camera did not start serving");
}

ServiceProcess::~ServiceProcess() {
    stop();
}

int ServiceProcess::stop() {
    // A second call, such as the destructor's after an explicit stop(), finds -1 and does nothing.
    if (pid_ < 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    double deadline = monotonicNow() + 20;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (monotonicNow() > deadline) {
            kill(pid_, SIGKILL);
            // SIGKILL can't be caught, so this wait may block; it also reaps the child.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CameraIds findCamera(ObjectClient& client) {
    CameraIds ids;
    auto devices = ObjectList::read(client, ObjectSelector::systemObject, ObjectSelector::devices);
    if (devices.size() != 1)
        throw std::runtime_error("expected one camera device");
    ids.device = devices[0];
    auto streams = ObjectList::read(client, ids.device, ObjectSelector::streams);
    // The order matters: the first stream is taken as the source, the second as the sink.
    if (streams.size() != 2)
        throw std::runtime_error("expected two streams");
    ids.source = streams[0];
    ids.sink = streams[1];
    return ids;
}

// Pure red {0, 0, 255, 255} has y = 54.2 and becomes (63, 102, 240); white becomes (235, 128,
// 128). Alpha is ignored.
std::array<uint8_t, 3> yuvOf(Bgra colour) {
    // BT.709, video range.
    double r = colour[2], g = colour[1], b = colour[0];
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(16 + y * 219 / 255), clamp(128 + (b - y) / 1.8556 * 224 / 255),
            clamp(128 + (r - y) / 1.5748 * 224 / 255)};
}

// Rounding makes the way back inexact: (63, 102, 240) gives {0, 1, 255, 255}, with red clamped
// from 255.5. Compare with near() or against shown().
Bgra bgraOf(uint8_t luma, uint8_t cb, uint8_t cr) {
    double y = (luma - 16) * 255.0 / 219, u = (cb - 128) * 255.0 / 224, v = (cr - 128) * 255.0 / 224;
    double r = y + 1.5748 * v, b = y + 1.8556 * u;
    double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    auto clamp = [](double value) { return uint8_t(std::clamp(std::lround(value), 0L, 255L)); };
    return {clamp(b), clamp(g), clamp(r), 255};
}

std::shared_ptr<PixelBuffer> solidPicture(Bgra colour, int width, int height) {
    auto picture = std::make_shared<PixelBuffer>(width, height);
    auto yuv = yuvOf(colour);
    for (int plane = 0; plane < PixelBuffer::planeCount; ++plane)
        for (int y = 0; y < picture->planeHeight(plane); ++y)
            std::memset(picture->plane(plane) + size_t(y) * size_t(picture->planeStride(plane)),
                        yuv[size_t(plane)], size_t(picture->planeWidth(plane)));
    return picture;
}

Bgra pixelAt(const ViewerFrame& frame, int x, int y) {
    auto sample = frame.sample(x, y);
    return bgraOf(sample.y, sample.cb, sample.cr);
}

// Alpha counts too, and a difference equal to the tolerance still passes.
bool near(Bgra a, Bgra b, int tolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

bool looksIdle(const ViewerFrame& frame) {
    // The size is tested first, so the fixed coordinates are read only from a frame that contains
    // them.
    return frame.width() == 1920 && frame.height() == 1080 && near(pixelAt(frame, 7, 0), idleTop, 4) &&
           near(pixelAt(frame, 1900, 1079), idleBottom, 4);
}

ViewerFrame frameWithin(ObjectClient& viewer, double timeout) {
    auto frame = viewer.nextFrame(timeout);
    if (!frame)
        throw std::runtime_error("no frame arrived in time");
    return std::move(*frame);
}

std::unique_ptr<ObjectClient> startViewer(const std::string& socketPath) {
    auto viewer = std::make_unique<ObjectClient>(socketPath);
    CameraIds ids = findCamera(*viewer);
    if (!viewer->startStream(ids.device, ids.source))
        throw std::runtime_error("the source stream did not start");
    return viewer;
}

std::optional<Bytes> CountingObjects::propertyData(uint32_t object, uint32_t selector) {
    ++calls_;
    auto answer = real_->propertyData(object, selector);
    // The real object is asked even when a rewrite replaces its answer, and the call is counted
    // either way.
    return rewrite ? rewrite(object, selector, std::move(answer)) : answer;
}

std::shared_ptr<SinkQueue> CountingObjects::copyBufferQueue(uint32_t stream) {
    ++calls_;
    return real_->copyBufferQueue(stream);
}

bool CountingObjects::startStream(uint32_t device, uint32_t stream) {
    ++calls_;
    // A pretended start is counted but never reaches the real client, while stopStream() still
    // forwards.
    return pretendToStart ? true : real_->startStream(device, stream);
}

bool CountingObjects::stopStream(uint32_t device, uint32_t stream) {
    ++calls_;
    return real_->stopStream(device, stream);
}

} // namespace tavlo::test
