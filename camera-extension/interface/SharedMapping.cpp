/*
 * Maps shared-memory files and holds each mapping together with its descriptor until the last
 * shared_ptr to it goes. create makes, sizes and seals a memfd and then passes it through map, so
 * that memory made here meets the same checks as a file received from elsewhere. identityOf names
 * a file by device and inode without mapping it.
 */
#include "camera-extension/interface/SharedMapping.h"

#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ServiceError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlo {

SharedMapping::Identity SharedMapping::identityOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        fail(ObjectError::malformed);
    return {info.st_dev, info.st_ino};
}

std::shared_ptr<SharedMapping> SharedMapping::map(UniqueFd file, size_t minimumSize, bool writable) {
    struct stat info {};
    // The size is known to be positive before the cast to size_t, where a negative value would
    // turn into a huge one.
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        size_t(info.st_size) < minimumSize)
        fail(ObjectError::malformed);
    // F_GET_SEALS fails on a file that does not support sealing, which refuses such files too.
    int seals = fcntl(file.get(), F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK))
        fail(ObjectError::malformed);
    size_t size = size_t(info.st_size);
    int protection = PROT_READ | (writable ? PROT_WRITE : 0);
    // MAP_POPULATE faults the pages in now rather than at first use. The mapping keeps this size
    // even if the file grows later.
    void* mapped = mmap(nullptr, size, protection, MAP_SHARED | MAP_POPULATE, file.get(), 0);
    if (mapped == MAP_FAILED)
        fail(ObjectError::malformed);
    std::shared_ptr<SharedMapping> mapping(new SharedMapping());
    mapping->file_ = std::move(file);
    mapping->data_ = static_cast<uint8_t*>(mapped);
    mapping->size_ = size;
    mapping->writable_ = writable;
    mapping->identity_ = {info.st_dev, info.st_ino};
    return mapping;
}

std::shared_ptr<SharedMapping> SharedMapping::create(const char* name, size_t size) {
    UniqueFd file(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file)
        fail(ServiceError::outOfResources);
    // Sizing comes before sealing, because the grow seal would forbid extending the file from 0
    // bytes. Had sealing failed, map would find no shrink seal and refuse the file.
    if (ftruncate(file.get(), off_t(size)) != 0)
        fail(ServiceError::outOfResources);
    // A fixed size lets the client map it without fearing SIGBUS.
    fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    try {
        return map(std::move(file), size, true);
    } catch (const Error<ObjectError>&) {
        fail(ServiceError::outOfResources); // our own fresh file: only the mapping can have failed
    }
}

SharedMapping::~SharedMapping() {
    if (data_)
        munmap(data_, size_);
}

} // namespace tavlo
