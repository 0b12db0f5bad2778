/*
 * Lays out a ring of picture descriptions in shared memory and accesses it at fixed offsets.
 * create makes the memory and writes the header, attach checks that header in a received file, and
 * both keep a private copy of the capacity. For each picture the writer calls write and then
 * setWriteCount; the reader calls read and then setReadCount. Neither write nor read tests whether
 * the ring is full or empty, which is left to the callers.
 */
#include "camera-extension/interface/SinkRing.h"

#include "camera-extension/interface/NativeBytes.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/ServiceError.h"

#include <atomic>
#include <cstring>

namespace tavlo {

namespace {

using NativeBytes::load32;
using NativeBytes::store32;

// Layout, in this machine's byte order (both ends share the machine):
//   0  magic 'TVRQ'   4  version 1   8  capacity   12  slot size
//   16 writeCount (u64, the client's)   24 readCount (u64, the service's)
//   64 + i × 64: slot i = sequence u64, buffer u64, presentation i64, width, height, stride, format u32
constexpr uint32_t magic = fourCC("TVRQ");
constexpr uint32_t version = 1;
constexpr size_t slotsOffset = 64;
// The fields take 8 + 8 + 8 + 4 × 4 = 40 bytes; write and read leave the rest of the slot alone.
constexpr size_t slotSize = 64;
constexpr size_t writeOffset = 16;
constexpr size_t readOffset = 24;

size_t sizeFor(uint32_t capacity) {
    return slotsOffset + size_t(capacity) * slotSize;
}

// atomic_ref needs its counter aligned to 8 bytes, which holds because a mapping starts on a page
// boundary and the offsets are 16 and 24.
std::atomic_ref<uint64_t> counter(uint8_t* base, size_t offset) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base + offset));
}

} // namespace

SinkRing::SinkRing(std::shared_ptr<SharedMapping> mapping, uint32_t capacity)
    : mapping_(std::move(mapping)), capacity_(capacity) {}

std::unique_ptr<SinkRing> SinkRing::create(uint32_t capacity) {
    if (capacity == 0 || capacity > maxCapacity)
        fail(ServiceError::unsupportedSize);
    std::shared_ptr<SharedMapping> mapping = SharedMapping::create("tavlo-sink-queue", sizeFor(capacity));
    uint8_t* base = mapping->writableData();
    // The two counters need no store, since a new memfd reads as zero.
    store32(base, magic);
    store32(base + 4, version);
    store32(base + 8, capacity);
    store32(base + 12, uint32_t(slotSize));
    return std::unique_ptr<SinkRing>(new SinkRing(std::move(mapping), capacity));
}

std::unique_ptr<SinkRing> SinkRing::attach(UniqueFd file) {
    // Asking for at least the 64 header bytes keeps the loads below inside the mapping while the
    // capacity is still unknown.
    auto mapping = SharedMapping::map(std::move(file), slotsOffset, true);
    const uint8_t* base = mapping->data();
    // Loaded once into a local, so that the value checked is the value kept, even if the other
    // process changes the header meanwhile.
    uint32_t capacity = load32(base + 8);
    if (load32(base) != magic || load32(base + 4) != version || load32(base + 12) != slotSize ||
        capacity == 0 || capacity > maxCapacity || mapping->size() < sizeFor(capacity))
        fail(ObjectError::malformed);
    return std::unique_ptr<SinkRing>(new SinkRing(std::move(mapping), capacity));
}

// Even loading a count goes through writableData, which is null for a read-only mapping; create
// and attach both map writable.
uint64_t SinkRing::writeCount() const {
    return counter(mapping_->writableData(), writeOffset).load(std::memory_order_acquire);
}

uint64_t SinkRing::readCount() const {
    return counter(mapping_->writableData(), readOffset).load(std::memory_order_acquire);
}

// Call it after write: the release store pairs with the acquire load in writeCount, so a side that
// sees the new count also sees the entry.
void SinkRing::setWriteCount(uint64_t count) {
    counter(mapping_->writableData(), writeOffset).store(count, std::memory_order_release);
}

void SinkRing::setReadCount(uint64_t count) {
    counter(mapping_->writableData(), readOffset).store(count, std::memory_order_release);
}

// Sequences keep counting past the capacity: with capacity 16, sequence 18 falls in slot 2, at
// offset 64 + 2 × 64 = 192, where sequence 2 was.
uint8_t* SinkRing::slot(uint64_t sequence) const {
    return mapping_->writableData() + slotsOffset + size_t(sequence % capacity_) * slotSize;
}

void SinkRing::write(const Entry& entry) {
    uint8_t* p = slot(entry.sequence);
    std::memcpy(p, &entry.sequence, 8);
    std::memcpy(p + 8, &entry.buffer, 8);
    std::memcpy(p + 16, &entry.presentationNs, 8);
    store32(p + 24, entry.width);
    store32(p + 28, entry.height);
    store32(p + 32, entry.stride);
    store32(p + 36, entry.pixelFormat);
}

// Copies the slot out, so that the caller checks values the other process can no longer change.
// Comparing the copy's sequence with the one asked for shows whether the slot holds that entry.
SinkRing::Entry SinkRing::read(uint64_t sequence) const {
    const uint8_t* p = slot(sequence);
    Entry entry;
    std::memcpy(&entry.sequence, p, 8);
    std::memcpy(&entry.buffer, p + 8, 8);
    std::memcpy(&entry.presentationNs, p + 16, 8);
    entry.width = load32(p + 24);
    entry.height = load32(p + 28);
    entry.stride = load32(p + 32);
    entry.pixelFormat = load32(p + 36);
    return entry;
}

} // namespace tavlo
