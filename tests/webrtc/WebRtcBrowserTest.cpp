/*
 * Drives a headless Chromium whose fake camera plays known colour bars and checks that its WebRTC
 * video reaches a WebRtcIngest and decodes to those colours. writeBars makes the camera's file,
 * and WhipEndpoint serves the page over loopback HTTP, hands the posted offer to the ingest and
 * returns its answer as the response. The video itself does not pass through the endpoint: the
 * test thread waits for decoded pictures at the DecodingSink. The endpoint's thread and the test
 * thread share the page's failure text under a mutex. Within a test the sink, ingest, endpoint and
 * browser are declared in that order, so they are destroyed in reverse and nothing outlives what
 * it refers to.
 */
#include "DecodingSink.h"
#include "NetworkIsolation.h"
#include "TavloCore/Error.h"
#include "TavloCore/webrtc/WebRtcIngest.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"
#include "video/VideoSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace tavlo;
using namespace tavlo::test;

namespace {

constexpr const char* chromium = "/usr/bin/chromium";

// The page a browser phone will get: its camera as a send-only track, the offer posted WHIP's way
// once its candidates are in, the answer set. `?codec=VP8` offers that codec alone.
constexpr const char* page = R"(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const codec = new URLSearchParams(location.search).get('codec');
  const camera = await navigator.mediaDevices.getUserMedia({video: true});
  const peer = new RTCPeerConnection();
  const transceiver = peer.addTransceiver(camera.getVideoTracks()[0], {direction: 'sendonly'});
  if (codec)
    transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs.filter(
        c => c.mimeType === 'video/' + codec || c.mimeType === 'video/rtx'));
  await peer.setLocalDescription();
  await new Promise(done => {
    if (peer.iceGatheringState === 'complete') done();
    peer.onicegatheringstatechange = () => peer.iceGatheringState === 'complete' && done();
  });
  const response = await fetch('/whip', {method: 'POST', headers: {'Content-Type': 'application/sdp'},
                                         body: peer.localDescription.sdp});
  if (response.status !== 201) throw new Error('answer ' + response.status);
  await peer.setRemoteDescription({type: 'answer', sdp: await response.text()});
})().catch(e => fetch('/failed', {method: 'POST', body: String(e)}));
</script>)";

// Serves the page and takes the offer on 127.0.0.1, one request per connection, on a thread of its own.
class WhipEndpoint {
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back for port(). The thread starts last because serve() uses listener_; by then the
    // members declared after thread_ are constructed too, since the constructor's body runs after
    // all of them.
    explicit WhipEndpoint(WebRtcIngest& ingest) : ingest_(ingest) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size))
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // An idle serve() notices stopping_ within about 100 ms, while a request in progress is
    // finished first. The listener is closed only after the join, so the thread never polls a
    // descriptor that has been closed or reused.
    ~WhipEndpoint() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }

    // What the page reported as its failure, if anything.
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    void serve() {
        // Polling for 100 ms at a time, instead of blocking in accept, is what lets the loop see
        // stopping_ when no browser connects.
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Requests are handled one after another on this thread; later connections wait in the
            // listen backlog until this one is answered.
            respond(connection);
            ::close(connection);
        }
    }

    // The request's head and body, read with a deadline.
    static bool read(int connection, std::string& head, std::string& body) {
        std::string data;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // `end` is where the blank line after the head begins, and `length` is the body's size.
        // Both mean nothing until the head is complete, which is why the loop tests `end` first.
        // With a head of 120 bytes and a body of 300, the request is whole at 120 + 4 + 300 = 424
        // bytes.
        size_t length = std::string::npos, end = std::string::npos;
        while (std::chrono::steady_clock::now() < until) {
            if (end != std::string::npos && data.size() >= end + 4 + length)
                break;
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[65536];
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            data.append(buffer, size_t(got));
            // The whole of `data` is searched after each read, so a blank line split between two
            // reads is still found. Once it is found, the first test fails and the length is not
            // worked out again.
            if (end == std::string::npos && (end = data.find("\r\n\r\n")) != std::string::npos) {
                // The match must lie before `end`, or text in the body could pass for a header.
                // The 16 skips "Content-Length: " itself, and stoul stops at the line's end. A
                // request without the header, such as a GET, counts as having no body.
                size_t at = data.find("Content-Length: ");
                length = at != std::string::npos && at < end ? std::stoul(data.substr(at + 16)) : 0;
            }
        }
        // The loop also ends when the deadline passes, so completeness is checked once more before
        // the parts are cut out.
        if (end == std::string::npos || data.size() < end + 4 + length)
            return false;
        head = data.substr(0, end);
        body = data.substr(end + 4, length);
        return true;
    }

    void respond(int connection) {
        std::string head, body;
        if (!read(connection, head, body))
            return;
        std::string status = "404 Not Found", type = "text/plain", content;
        // The character after the slash keeps other paths out: "/" and "/?codec=VP8" get the page,
        // while "/favicon.ico" falls through to 404.
        if (head.rfind("GET / ", 0) == 0 || head.rfind("GET /?", 0) == 0) {
            status = "200 OK";
            type = "text/html";
            content = page;
        } else if (head.rfind("POST /whip ", 0) == 0) {
            try {
                // The page's fetch stays open while the ingest works out its answer on this
                // thread. A refusal turns into a 400, which makes the page throw, since it accepts
                // 201 alone.
                content = ingest_.answer(body);
                status = "201 Created";
                type = "application/sdp";
            } catch (const Error<WebRtcIngest::Failure>& error) {
                status = "400 Bad Request";
                std::lock_guard lock(mutex_);
                failure_ = describe(error.value);
            }
        } else if (head.rfind("POST /failed ", 0) == 0) {
            status = "204 No Content";
            std::lock_guard lock(mutex_);
            failure_ = body;
        }
        // The body is delimited by its byte count, and "Connection: close" tells the browser not
        // to reuse a connection that serves one request. MSG_NOSIGNAL keeps a browser that has
        // already hung up from ending the test process with SIGPIPE.
        std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                               "\r\nContent-Length: " + std::to_string(content.size()) +
                               "\r\nConnection: close\r\n\r\n" + content;
        ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
    }

    WebRtcIngest& ingest_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string failure_; // guarded by mutex_
};

// Full colour bars, as the browser's camera shows them.
const Rgb barColours[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
// `u` runs from left to right over 0 to 1: 0.5 gives int(3.5) = 3, the green bar. At exactly 1 the
// product is 7, one past the end, so it is held at 6.
Rgb barScene(double u, double, int) {
    return barColours[std::min(int(u * 7), 6)];
}

// Eight pictures of the bars as a y4m file, BT.601 as a camera's are.
void writeBars(const std::string& path, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << width << " H" << height << " F30:1 Ip A1:1 C420jpeg\n";
    YuvPicture picture(width, height);
    paint(picture, barScene, 0, Matrix::bt601);
    Bytes raw = rawI420(picture);
    // The frames are identical, so it does not matter which of them a decoded picture came from.
    // The test waits for ten pictures, more than the file holds, and relies on the browser playing
    // it again from the start.
    for (int i = 0; i < 8; ++i) {
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    }
}

class WebRtcBrowser : public TemporaryFolder {
protected:
    void SetUp() override {
        // A non-empty text fails the set-up here, and GoogleTest then does not run the test's
        // body.
        ASSERT_EQ(networkIsolation(), "");
        TemporaryFolder::SetUp();
    }
};

TEST_F(WebRtcBrowser, ChromiumsCameraArrivesAndDecodesToItsPicture) {
    if (::access(chromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed at " << chromium;
    struct Case {
        const char* query; // the page's codec choice
        Decoder::Codec codec;
    };
    for (const Case& c :
         {Case{"?codec=H264", Decoder::Codec::h264}, Case{"?codec=VP8", Decoder::Codec::vp8}}) {
        SCOPED_TRACE(c.query);
        std::string y4m = (folder / "bars.y4m").string();
        writeBars(y4m, 320, 240);
        DecodingSink sink;
        WebRtcIngest ingest(sink);
        // The ingest needs the sink when it is constructed, so the pointer back can only be set
        // afterwards. It is set before the endpoint exists, and so before an offer can be answered
        // and frames arrive.
        sink.ingest = &ingest;
        WhipEndpoint endpoint(ingest);
        // Each codec gets a profile directory of its own, so the second browser starts fresh. The
        // fake UI grants the camera permission that nobody could click in headless mode, and the
        // query string ends up in the page's location.search.
        std::vector<std::string> args{"--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + (folder / describe(c.codec)).string(),
                                      "--use-fake-device-for-media-stream",
                                      "--use-fake-ui-for-media-stream",
                                      "--use-file-for-fake-video-capture=" + y4m,
                                      "http://127.0.0.1:" + std::to_string(endpoint.port()) + "/" + c.query};
        // Chromium refuses to start as root with its sandbox on, as happens in many containers.
        if (::geteuid() == 0)
            args.insert(args.begin(), "--no-sandbox");
        ChildProcess browser(chromium, args);

        auto picture = sink.awaitPictures(10);
        ASSERT_TRUE(picture) << "the page: " << endpoint.failure() << "\nchromium: " << browser.output();
        EXPECT_EQ(ingest.codec(), c.codec);
        auto placement = PictureRenderer::placement(320, 240, 0, Decoder::outputWidth, Decoder::outputHeight);
        for (size_t i = 0; i < std::size(barColours); ++i) {
            // Samples the middle of each bar, away from edges blurred by scaling and chroma
            // subsampling. For bar 3 the factor is 3.5 / 7 = 0.5, the centre of the placed
            // picture.
            int x = placement.x + int((double(i) + 0.5) / std::size(barColours) * placement.width);
            Pixel p = pixelAt(*picture, x, placement.y + placement.height / 2);
            EXPECT_NEAR(p.r, barColours[i].r, 32) << "bar " << i;
            EXPECT_NEAR(p.g, barColours[i].g, 32) << "bar " << i;
            EXPECT_NEAR(p.b, barColours[i].b, 32) << "bar " << i;
        }
    }
}

} // namespace
