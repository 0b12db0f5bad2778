/*
 * Checks the memory behind pictures: the shared buffer that another process can map, the pool that
 * recycles such buffers, and the picture with aligned rows. The layout tests compute plane offsets
 * and sizes by hand and then write to the far end of the memory, so a wrong size shows as a fault
 * or a mismatch. The pool tests tell buffers apart by id: a repeated id means reuse, a new one
 * means the pool had to allocate. A buffer goes back when its last shared pointer is dropped.
 */
#include "TavloCore/video/PixelBuffer.h"

#include "TavloCore/video/PictureError.h"
#include "TavloCore/video/PixelBufferPool.h"
#include "TavloCore/video/YuvPicture.h"
#include "support/ErrorOf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace tavlo;

TEST(PixelBuffer, IsPlanarInSharedMemoryThatAnotherMappingSees) {
    PixelBuffer buffer(1920, 1080);
    // Luma, then Cb, then Cr, each placed by the luma stride alone: the layout a peer computes.
    EXPECT_EQ(buffer.stride(), 1920);
    EXPECT_EQ(buffer.planeStride(1), 960);
    EXPECT_EQ(buffer.plane(1) - buffer.data(), 1920 * 1080);
    // Cb starts at byte 2,073,600 and Cr at 2,592,000; with another 518,400 bytes of Cr the whole
    // buffer is 3,110,400 bytes.
    EXPECT_EQ(buffer.plane(2) - buffer.data(), 1920 * 1080 + 960 * 540);
    EXPECT_EQ(buffer.size(), size_t(1920) * 1080 * 3 / 2);

    // What the camera service does with the descriptor: map the same pages, no copy.
    void* peer = mmap(nullptr, buffer.size(), PROT_READ, MAP_SHARED, buffer.fd(), 0);
    ASSERT_NE(peer, MAP_FAILED);
    // Row 539 is the last of the 540 Cr rows, so it starts 960 bytes before the end of the buffer,
    // which is where the peer looks.
    std::memset(buffer.plane(2) + 539 * 960, 0xAB, 16);
    EXPECT_EQ(static_cast<const uint8_t*>(peer)[buffer.size() - 960], 0xAB);
    munmap(peer, buffer.size());

    // The size is sealed, so a peer's mapping can never lose its pages under it.
    EXPECT_NE(ftruncate(buffer.fd(), 4096), 0);
    // Masked because only these two seals matter here; others may be set as well.
    EXPECT_EQ(fcntl(buffer.fd(), F_GET_SEALS) & (F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_NE(fcntl(buffer.fd(), F_GETFD) & FD_CLOEXEC, 0) << "not inherited by child processes";
}

TEST(PixelBuffer, OddSizesRoundTheChromaUpAndPadRows) {
    PixelBuffer buffer(641, 361);
    EXPECT_EQ(buffer.stride(), 704); // 641 padded to 64 bytes
    EXPECT_EQ(buffer.planeWidth(1), 321);
    EXPECT_EQ(buffer.planeHeight(1), 181);
    // Half the luma stride, not 321 padded on its own, which would give 384. A peer that knows
    // only the luma stride can therefore find every plane.
    EXPECT_EQ(buffer.planeStride(1), 352);
    EXPECT_EQ(buffer.size(), size_t(704) * 361 + 2 * size_t(352) * 181);
    // Every sample lies inside the memory.
    std::memset(buffer.plane(2), 1, size_t(buffer.planeStride(2)) * buffer.planeHeight(2));
}

TEST(PixelBuffer, LayoutRefusesDescriptionsThatCannotBeAPicture) {
    using L = PixelBuffer::Layout;
    EXPECT_TRUE(L::plausible(1920, 1080, 1920));
    // The smallest stride that works for this width: it covers the row and is even, so that it can
    // be halved for chroma.
    EXPECT_TRUE(L::plausible(641, 361, 642));
    EXPECT_FALSE(L::plausible(641, 361, 641)) << "odd stride";
    EXPECT_FALSE(L::plausible(1920, 1080, 1918)) << "shorter than a row";
    EXPECT_FALSE(L::plausible(0, 1080, 1920));
    EXPECT_FALSE(L::plausible(1920, 20000, 1920));
    EXPECT_FALSE(L::plausible(1920, 1080, 40000));
}

TEST(PixelBuffer, IdsAreUniqueAndSizesMustBePositive) {
    PixelBuffer a(16, 16), b(16, 16);
    EXPECT_NE(a.id(), b.id());
    for (auto size : {std::pair{0, 1080}, {1920, -1}, {PixelBuffer::maxSide + 1, 16}})
        EXPECT_EQ(test::errorOf<PictureError>([&] { PixelBuffer buffer(size.first, size.second); }),
                  PictureError::sizeOutOfRange)
            << size.first << " x " << size.second;
}

TEST(PixelBufferPool, RecyclesBuffersOnceWarm) {
    PixelBufferPool pool(1920, 1080);
    std::set<uint64_t> seen;
    for (int frame = 0; frame < 30; ++frame) {
        auto buffer = pool.take(); // released at the end of each round, as a consumer would
        EXPECT_EQ(buffer->width(), 1920);
        EXPECT_EQ(buffer->height(), 1080);
        seen.insert(buffer->id());
    }
    EXPECT_EQ(seen.size(), 1u) << "one buffer serves a consumer that lets go before the next frame";

    // A consumer that keeps three frames makes the pool grow to four, and no further.
    std::vector<std::shared_ptr<PixelBuffer>> held;
    seen.clear();
    for (int frame = 0; frame < 30; ++frame) {
        // The new buffer is taken while three are still held, so four are in use at once. Only
        // then is the oldest let go, ready for the next round.
        held.push_back(pool.take());
        seen.insert(held.back()->id());
        if (held.size() > 3)
            held.erase(held.begin());
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(PixelBufferPool, BuffersOutliveThePool) {
    std::shared_ptr<PixelBuffer> kept;
    {
        PixelBufferPool pool(64, 64);
        kept = pool.take();
    }
    // This write would fault if destroying the pool had unmapped a buffer that is still held.
    kept->data()[0] = 1; // still mapped; released when the last holder lets go
    kept.reset();
}

TEST(PixelBufferPool, TakeAndReturnFromSeveralThreads) {
    PixelBufferPool pool(64, 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto buffer = pool.take();
                // Writing makes a buffer lent to two threads at once visible to ThreadSanitizer as
                // a data race.
                buffer->data()[0] = uint8_t(i);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<uint64_t> ids;
    std::vector<std::shared_ptr<PixelBuffer>> all;
    // All four are kept while taking, so each must be a different buffer. A repeated id would mean
    // that the threads had left one in the pool twice.
    for (int i = 0; i < 4; ++i) {
        all.push_back(pool.take());
        ids.insert(all.back()->id());
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST(YuvPicture, PlanesAreHalfSizeRoundedUpWithAlignedRows) {
    struct Case {
        int width, height, chromaWidth, chromaHeight;
    };
    // The 1 x 1 case shows why chroma rounds up: rounding down would leave planes with no samples.
    for (const Case& c : {Case{1280, 720, 640, 360}, Case{641, 361, 321, 181}, Case{1, 1, 1, 1}}) {
        YuvPicture p(c.width, c.height);
        EXPECT_EQ(p.planeWidth(0), c.width);
        EXPECT_EQ(p.planeHeight(0), c.height);
        for (int plane = 1; plane < 3; ++plane) {
            EXPECT_EQ(p.planeWidth(plane), c.chromaWidth);
            EXPECT_EQ(p.planeHeight(plane), c.chromaHeight);
        }
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_GE(p.stride(plane), p.planeWidth(plane));
            EXPECT_EQ(p.stride(plane) % 64, 0);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p.plane(plane)) % 64, 0u);
            // Every row of every plane lies inside the memory the picture owns.
            const uint8_t* end = p.plane(plane) + size_t(p.stride(plane)) * p.planeHeight(plane);
            EXPECT_LE(end, p.memory().get() + p.memorySize());
            // Fills the padding too, so a memory checker would catch a plane that is shorter than
            // its stride and height promise.
            std::memset(p.plane(plane), 0x80, size_t(p.stride(plane)) * p.planeHeight(plane));
        }
    }
    EXPECT_EQ(test::errorOf<PictureError>([] { YuvPicture(0, 720); }), PictureError::sizeOutOfRange);
    EXPECT_EQ(test::errorOf<PictureError>([] { YuvPicture(1280, 20000); }), PictureError::sizeOutOfRange);
}
