#include "camera-extension/interface/SoundRing.h"

#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ServiceError.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace tavlo {
namespace {

// The two ends of one ring, as the service and its client hold it: two mappings of one file.
struct Ends {
    explicit Ends(uint32_t capacity) : service(SoundRing::create(capacity)) {
        client = SoundRing::attach(UniqueFd(fcntl(service->fd(), F_DUPFD_CLOEXEC, 0)));
    }
    std::unique_ptr<SoundRing> service, client;
};

std::vector<float> ramp(float from, size_t count) {
    std::vector<float> out(count);
    std::iota(out.begin(), out.end(), from);
    for (float& s : out)
        s /= 1000;
    return out;
}

TEST(SoundRing, TheServiceTakesWhatWasWrittenInOrderAcrossTheWrap) {
    Ends ring(100);
    std::vector<float> expected, taken;
    for (int round = 0; round < 7; ++round) {
        const std::vector<float> samples = ramp(float(round * 30), 30);
        ring.client->write(samples);
        expected.insert(expected.end(), samples.begin(), samples.end());
        const std::vector<float> now = ring.service->take();
        taken.insert(taken.end(), now.begin(), now.end());
    }
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(ring.service->take().empty());
}

TEST(SoundRing, AWriterThatRanAWholeRingAheadOrStartedAgainIsFollowedFromItsNextSamples) {
    Ends ring(100);
    ring.client->write(ramp(0, 60));
    ring.client->write(ramp(60, 60)); // 120 unread: more than the ring
    EXPECT_TRUE(ring.service->take().empty());
    ring.client->write(ramp(500, 10));
    EXPECT_EQ(ring.service->take(), ramp(500, 10));

    // A new client (a restarted application) attaches and writes on from the count it finds.
    auto again = SoundRing::attach(UniqueFd(fcntl(ring.service->fd(), F_DUPFD_CLOEXEC, 0)));
    again->write(ramp(700, 5));
    EXPECT_EQ(ring.service->take(), ramp(700, 5));
    // One longer than the ring keeps only its newest samples.
    again->write(ramp(0, 150));
    EXPECT_EQ(ring.service->take(), ramp(50, 100));
}

TEST(SoundRing, SamplesOutsideFullScaleAreClampedAndNonNumbersSilenced) {
    Ends ring(16);
    const float inf = std::numeric_limits<float>::infinity();
    ring.client->write(std::vector<float>{0.5f, 1.5f, -7.0f, std::nanf(""), inf, -inf, -1.0f});
    EXPECT_EQ(ring.service->take(), (std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f}));
}

TEST(SoundRing, SizesAndFilesThatAreNoRingAreRefused) {
    for (uint32_t capacity : {0u, SoundRing::maxCapacity + 1}) {
        try {
            SoundRing::create(capacity);
            ADD_FAILURE() << capacity;
        } catch (const Error<ServiceError>& e) {
            EXPECT_EQ(e.value, ServiceError::unsupportedSize);
        }
    }
    // A sealed file of the right size without the ring's header.
    UniqueFd file(memfd_create("not-a-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(ftruncate(file.get(), 64 + 4 * 100), 0);
    fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_THROW(SoundRing::attach(std::move(file)), Error<ObjectError>);
}

} // namespace
} // namespace tavlo
