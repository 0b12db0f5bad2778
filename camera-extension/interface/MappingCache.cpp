/*
 * Looks a file up by its identity, moves a hit to the front of the list, and maps a miss
 * read-only, dropping the least recently used entry beyond the capacity.
 */
#include "camera-extension/interface/MappingCache.h"

namespace tavlo {

std::shared_ptr<SharedMapping> MappingCache::get(UniqueFd file, size_t minimumSize) {
    SharedMapping::Identity identity = SharedMapping::identityOf(file.get());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->identity() == identity && (*it)->size() >= minimumSize) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front();
        }
    }
    auto mapping = SharedMapping::map(std::move(file), minimumSize, false);
    entries_.push_front(mapping);
    if (entries_.size() > capacity_)
        entries_.pop_back();
    // The local pointer keeps the new mapping valid even with capacity 0, where the list has just
    // dropped it.
    return mapping;
}

} // namespace tavlo
