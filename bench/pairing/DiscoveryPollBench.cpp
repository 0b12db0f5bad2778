// One poll of each discovery object on a /24, as the engine runs them every 200 ms: the CPU time of a
// poll and the datagrams it sends. The /24 is 127.0.0.0/24, so every send stays on this machine; a
// listener on the target port counts them (outside the timed part).
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/LocalNetwork.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/PhoneFinder.h"
#include "TavloCore/pairing/QrDiscovery.h"
#include "bench/support/BenchmarkProgram.h"

#include <benchmark/benchmark.h>

using namespace tavlo;

namespace {

constexpr uint32_t loopback = 0x7F000001;

LocalNetwork::Scan loopbackSlash24() {
    return {{0x7F0000FF}, LocalNetwork::subnetHosts(loopback, 24)};
}

int drain(UDPSocket& listener) {
    int count = 0;
    while (listener.receive(0))
        ++count;
    return count;
}

template <class Discovery>
void measure(benchmark::State& state, Discovery& discovery, UDPSocket& listener, double& now) {
    int64_t sends = 0;
    for (auto _ : state) {
        now += 0.2;
        benchmark::DoNotOptimize(discovery.poll());
        state.PauseTiming();
        sends += drain(listener);
        state.ResumeTiming();
    }
    state.counters["sends/poll"] = benchmark::Counter(double(sends) / double(state.iterations()));
}

void phoneFinderPoll(benchmark::State& state) {
    UDPSocket listener(0, false, false);
    double now = 1000;
    PhoneFinder finder(
        listener.port(), [&] { return now; }, loopbackSlash24);
    finder.introduce(randomBytes(8), "Benchmark computer");
    finder.start(randomBytes(16));
    measure(state, finder, listener, now);
}
BENCHMARK(phoneFinderPoll);

void qrDiscoveryPoll(benchmark::State& state) {
    UDPSocket listener(0, false, false);
    double now = 1000;
    QrDiscovery discovery(
        listener.port(), [&] { return now; }, loopbackSlash24);
    discovery.begin();
    int polls = 0;
    int64_t sends = 0;
    for (auto _ : state) {
        // A code lasts 120 s (600 polls); the engine replaces it after 100 s, keeping the old one.
        if (++polls % 500 == 0)
            discovery.begin();
        now += 0.2;
        benchmark::DoNotOptimize(discovery.poll());
        state.PauseTiming();
        sends += drain(listener);
        state.ResumeTiming();
    }
    state.counters["sends/poll"] = benchmark::Counter(double(sends) / double(state.iterations()));
}
BENCHMARK(qrDiscoveryPoll);

} // namespace

int main(int argc, char** argv) {
    return tavlo::bench::BenchmarkProgram::run(
        argc, argv, "bench_discovery_poll",
        "The cost of one discovery poll of the phone finders and the QR discovery.");
}
