// A phone responder on 127.0.0.1 flooded with junk datagrams while a computer asks for it with genuine
// find requests every 20 ms: the responder should keep answering at its rate limit (one answer per
// 0.15 s, about 6.7 per second). Prints answers/s beside junk datagrams/s. The goal is the limit as
// requests every 20 ms can meet it (an answer may wait one request past the limit: 1 / 0.17 s), judged
// only on a run that both flooded and asked.
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/Finder.h"
#include "TavloCore/sender/PhoneResponder.h"
#include "TavloCore/sender/SavedComputers.h"
#include "TavloCore/sender/UserDefaults.h"
#include "bench/support/BenchOptions.h"
#include "bench/support/Goals.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace tavlo;

namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr double requestInterval = 0.02;

class NoDefaults : public UserDefaults {
public:
    std::optional<std::string> string(std::string_view) override { return std::nullopt; }
    std::optional<std::vector<std::string>> stringArray(std::string_view) override { return std::nullopt; }
    void setString(std::string_view, std::string) override {}
    void setStringArray(std::string_view, std::vector<std::string>) override {}
    void remove(std::string_view) override {}
};

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    bench::BenchOptions options(
        "bench_responder_flood",
        "A phone responder's answers to genuine find requests while it is flooded with junk.");
    options.leadingNumber("SECONDS", seconds, 1, 600, "seconds of flood");
    options.parseOrExit(argc, argv);
    Bytes token = randomBytes(16);
    auto computers = std::make_shared<SavedComputers>(std::make_shared<NoDefaults>());
    PhoneResponder::Callbacks callbacks;
    callbacks.state = [] { return PhoneResponder::State{true, false, std::nullopt}; };
    PhoneResponder responder(token, computers, "Bench phone", 5960, callbacks);
    if (!responder.start(0)) {
        std::fprintf(stderr, "cannot open the responder's socket\n");
        return 1;
    }
    uint16_t port = *responder.port();

    std::atomic<bool> running{true};
    std::atomic<int64_t> junk{0};
    std::thread flooder([&] {
        UDPSocket socket(0, false, true);
        // Junk of every kind a reader must reject: random bytes, and requests with another token.
        std::vector<Bytes> kinds;
        for (size_t size : {56, 60, 66, 90, 114})
            kinds.push_back(randomBytes(size));
        Finder::Nonce nonce{};
        Finder::ComputerId id{};
        kinds.push_back(Finder::requestV2(randomBytes(16), nonce, 0, id, "intruder"));
        kinds.push_back(Finder::requestV1(randomBytes(16), nonce));
        size_t i = 0;
        while (running) {
            socket.send(kinds[i++ % kinds.size()], loopback, port);
            ++junk;
        }
    });

    UDPSocket computer(0, false, true);
    int64_t requests = 0, answers = 0;
    Finder::ComputerId id{};
    std::deque<Finder::Nonce> recent; // an answer may come after the next request went out
    double start = monotonicNow(), nextRequest = start;
    while (monotonicNow() - start < seconds) {
        if (monotonicNow() >= nextRequest) {
            Finder::Nonce nonce{};
            Bytes random = randomBytes(16);
            std::copy(random.begin(), random.end(), nonce.begin());
            computer.send(Finder::requestV2(token, nonce, 0, id, "Bench computer"), loopback, port);
            recent.push_back(nonce);
            if (recent.size() > 8)
                recent.pop_front();
            ++requests;
            nextRequest += requestInterval;
        }
        if (auto answer = computer.receive(0.005)) {
            for (const Finder::Nonce& nonce : recent)
                if (Finder::readResponseV2(answer->bytes, token, nonce)) {
                    ++answers;
                    break;
                }
        }
    }
    double elapsed = monotonicNow() - start;
    running = false;
    flooder.join();
    responder.close();

    const double limit = 1 / PhoneResponder::replyInterval;
    std::printf("junk datagrams/s: %.0f  genuine requests/s: %.0f  answers/s: %.2f (limit %.2f)\n",
                double(junk.load()) / elapsed, double(requests) / elapsed, double(answers) / elapsed, limit);
    bench::Goals goals;
    // Without junk it was no flood, and without requests nothing was asked: either leaves no sample.
    goals.report("answers/s under the flood", double(answers) / elapsed, bench::Goals::Direction::atLeast,
                 1 / (PhoneResponder::replyInterval + requestInterval), "/s",
                 size_t(std::min<int64_t>(junk.load(), requests)), size_t(seconds / requestInterval / 2));
    return goals.finish();
}
