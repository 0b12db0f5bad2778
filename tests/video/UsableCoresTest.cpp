/*
 * Pins a fresh thread to a chosen number of CPUs, builds a decoder, a renderer and two encoders on
 * it, and compares the thread counts they report with a table. The CPUs are taken from the test's
 * own affinity set, so cases that need more than it holds are passed over.
 */
#include "TavloCore/Thread.h"
#include "TavloCore/receiver/Decoder.h"
#include "TavloCore/receiver/PictureRenderer.h"
#include "TavloCore/sender/H264Encoder.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

using namespace tavlo;

namespace {

// The CPUs this test may run on, in order.
std::vector<int> permittedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // Process id 0 means the calling thread. A failed query leaves the list empty, which the first
    // test refuses.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

struct Counts {
    int usable, decode, scale, encode1080p, encode4K;
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* out) {
    *out << "{usable " << c.usable << ", decode " << c.decode << ", scale " << c.scale << ", encode 1080p "
         << c.encode1080p << ", encode 4K " << c.encode4K << "}";
}

// What each part chooses on a thread of its own pinned to `cpus`, as a receiver or phone started
// under taskset or in a cpuset is.
Counts countsPinnedTo(const std::vector<int>& cpus) {
    // Stays all zero when the pinning fails. No expected row holds a zero, so the failure shows in
    // the comparison.
    Counts counts{};
    // Affinity belongs to a thread: the narrowed set covers this one and the threads started from
    // it, while the test's own thread keeps its full set.
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            return;
        Decoder decoder([](std::shared_ptr<PixelBuffer>, double) {});
        PictureRenderer renderer(1920, 1080);
        H264Encoder hd(1920, 1080, 30, 8'000'000), uhd(3840, 2160, 30, 40'000'000);
        counts = {usableCores(), decoder.decodeThreads(), renderer.scaleThreads(), hd.sliceThreads(),
                  uhd.sliceThreads()};
    });
    pinned.join();
    return counts;
}

} // namespace

TEST(UsableCores, EveryPartSizesItsThreadsToTheCoresItMayRunOn) {
    struct Case {
        size_t cores;
        Counts expected;
    };
    // Scaling takes half the cores, but at least one. With 8 cores, decoding and 1080p encoding
    // stay at 4 while 4K encoding uses all 8.
    const Case cases[] = {
        {1, {1, 1, 1, 1, 1}}, {2, {2, 2, 1, 2, 2}}, {3, {3, 3, 1, 3, 3}},
        {4, {4, 4, 2, 4, 4}}, {8, {8, 4, 4, 4, 8}},
    };
    const std::vector<int> cpus = permittedCpus();
    ASSERT_FALSE(cpus.empty());
    for (const Case& c : cases) {
        if (c.cores > cpus.size())
            continue; // this machine cannot show it
        SCOPED_TRACE(testing::Message() << "cores permitted: " << c.cores);
        EXPECT_EQ(countsPinnedTo({cpus.begin(), cpus.begin() + long(c.cores)}), c.expected);
    }
}

TEST(UsableCores, AreTheCoresOfTheCallersSetNotOfTheMachine) {
    EXPECT_EQ(usableCores(), int(permittedCpus().size()));
}
