/*
 * Computes the plane layout and owns the shared memory behind a picture. The constructor validates
 * the sides, then creates, sizes, seals and maps the file; the destructor unmaps and closes it.
 */
#include "TavloCore/video/PixelBuffer.h"

#include "TavloCore/video/PictureError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace tavlo {

namespace {
std::atomic<uint64_t> nextId{1};
}

size_t PixelBuffer::Layout::planeOffset(int plane, int stride, int height) {
    // Sums the planes before the requested one: stride 64 and height 5 put plane 2 at 64 × 5 + 32
    // × 3 = 416. Passing planeCount yields the total size.
    size_t offset = 0;
    for (int i = 0; i < plane; ++i)
        offset += size_t(planeStride(i, stride)) * size_t(planeHeight(i, height));
    return offset;
}

int PixelBuffer::Layout::strideFor(int width) {
    // Rounds up to a multiple of 64: 1920 stays 1920, 1921 becomes 1984.
    return (width + rowAlignment - 1) / rowAlignment * rowAlignment;
}

bool PixelBuffer::Layout::plausible(int width, int height, int stride) {
    return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide && stride >= width &&
           stride % 2 == 0 && stride / 2 >= planeWidth(1, width) && stride <= 2 * maxSide;
}

PixelBuffer::PixelBuffer(int width, int height) : width_(width), height_(height), stride_(0), id_(nextId++) {
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        fail(PictureError::sizeOutOfRange);
    stride_ = Layout::strideFor(width);
    fd_ = memfd_create("tavlo-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0)
        fail(PictureError::memoryUnavailable);
    // Sizing must precede the seals, which forbid growth. A throwing constructor runs no
    // destructor, so each failure path closes the descriptor itself.
    if (ftruncate(fd_, off_t(size())) != 0) {
        ::close(fd_);
        fail(PictureError::memoryUnavailable);
    }
    // The size never changes again; a sealed size lets a peer map it without fearing SIGBUS.
    fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    void* mapped = mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd_);
        fail(PictureError::memoryUnavailable);
    }
    data_ = static_cast<uint8_t*>(mapped);
}

PixelBuffer::~PixelBuffer() {
    munmap(data_, size());
    ::close(fd_);
}

} // namespace tavlo
