#pragma once

#include "camera-extension/interface/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavlo {

// A whole shared-memory file (a memfd from the other process) mapped into this one, with its descriptor
// kept so that it can be handed on. Only files sealed against shrinking are mapped: a peer that could
// shrink the file under us would turn our next read into SIGBUS.
class SharedMapping {
public:
    // Throws Error<ObjectError> malformed when the file is not sealed, smaller than `minimumSize`, or
    // cannot be mapped.
    static std::shared_ptr<SharedMapping> map(UniqueFd file, size_t minimumSize, bool writable);
    // A new zeroed memfd of `size` bytes named `name`, sealed against resizing, mapped writable: the
    // service's side of memory it shares. Throws Error<ServiceError> outOfResources.
    static std::shared_ptr<SharedMapping> create(const char* name, size_t size);

    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    const uint8_t* data() const { return data_; }
    uint8_t* writableData() const { return writable_ ? data_ : nullptr; }
    size_t size() const { return size_; }
    int fd() const { return file_.get(); }

    // What the file is, whatever descriptor number reaches it: equal for two descriptors of one file.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const { return identity_; }
    // Throws Error<ObjectError> malformed when `fd` cannot be examined.
    static Identity identityOf(int fd);

private:
    SharedMapping() = default;

    UniqueFd file_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
    Identity identity_;
};

} // namespace tavlo
