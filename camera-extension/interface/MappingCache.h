#pragma once

#include "camera-extension/interface/SharedMapping.h"

#include <list>
#include <memory>

namespace tavlo {

// The last few pictures' mappings, found again by the file they map. Pictures come from a pool and
// return again and again, each time with a fresh descriptor; mapping 8 MB afresh costs thousands of
// page faults, finding the mapping of the same file costs one fstat. A mapping held here keeps its file
// alive, so its identity cannot be reused by another file while it is cached. Not locked: its owner's
// lock guards it.
class MappingCache {
public:
    explicit MappingCache(size_t capacity) : capacity_(capacity) {}

    // The mapping of the file behind `file`: a cached one (and `file` is closed) or a new one.
    // Throws Error<ObjectError> malformed as SharedMapping::map does.
    std::shared_ptr<SharedMapping> get(UniqueFd file, size_t minimumSize);

    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    size_t capacity_;
    std::list<std::shared_ptr<SharedMapping>> entries_; // most recently used first
};

} // namespace tavlo
