/*
 * Passes sound samples between two processes through a shared-memory ring with one running count.
 * write() stores the samples first and publishes the new count last; take() reads that count and
 * copies out what lies between it and its own private count. The counts keep growing and only the
 * index is reduced by the capacity, so their difference is the number of unread samples. Neither
 * side locks, and the reader never tells the writer how far it got.
 */
#include "camera-extension/interface/SoundRing.h"

#include "camera-extension/interface/NativeBytes.h"
#include "camera-extension/interface/ObjectError.h"
#include "camera-extension/interface/ObjectSelector.h"
#include "camera-extension/interface/ServiceError.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tavlo {

namespace {

using NativeBytes::load32;
using NativeBytes::store32;

// Layout, in this machine's byte order (both ends share the machine):
//   0  magic 'TVSR'   4  version 1   8  capacity (samples)   12  sample size (4)
//   16 writeCount (u64, samples, the client's)
//   64 capacity × float32 samples; sample n is at n % capacity
constexpr uint32_t magic = fourCC("TVSR");
constexpr uint32_t version = 1;
constexpr size_t samplesOffset = 64;
constexpr size_t writeOffset = 16;

size_t sizeFor(uint32_t capacity) {
    return samplesOffset + size_t(capacity) * sizeof(float);
}

std::atomic_ref<uint64_t> writeCounter(uint8_t* base) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base + writeOffset));
}

} // namespace

SoundRing::SoundRing(std::shared_ptr<SharedMapping> mapping, uint32_t capacity)
    : mapping_(std::move(mapping)), capacity_(capacity) {
    // Starting at the present count skips whatever the ring already holds, so the first take()
    // gives only samples written after this point.
    taken_ = writeCounter(mapping_->writableData()).load(std::memory_order_acquire);
}

std::unique_ptr<SoundRing> SoundRing::create(uint32_t capacity) {
    if (capacity == 0 || capacity > maxCapacity)
        fail(ServiceError::unsupportedSize);
    std::shared_ptr<SharedMapping> mapping = SharedMapping::create("tavlo-sound", sizeFor(capacity));
    uint8_t* base = mapping->writableData();
    store32(base, magic);
    store32(base + 4, version);
    store32(base + 8, capacity);
    store32(base + 12, uint32_t(sizeof(float)));
    return std::unique_ptr<SoundRing>(new SoundRing(std::move(mapping), capacity));
}

std::unique_ptr<SoundRing> SoundRing::attach(UniqueFd file) {
    auto mapping = SharedMapping::map(std::move(file), samplesOffset, true);
    const uint8_t* base = mapping->data();
    // Read once and kept in capacity_: the checked value, not the shared one, bounds the later
    // indices.
    const uint32_t capacity = load32(base + 8);
    // Capacity is the divisor of the ring index, so zero must not pass. The size test keeps the
    // indices inside the mapping: 48,000 samples need 64 + 48,000 × 4 = 192,064 bytes.
    if (load32(base) != magic || load32(base + 4) != version || load32(base + 12) != sizeof(float) ||
        capacity == 0 || capacity > maxCapacity || mapping->size() < sizeFor(capacity))
        fail(ObjectError::malformed);
    return std::unique_ptr<SoundRing>(new SoundRing(std::move(mapping), capacity));
}

void SoundRing::write(std::span<const float> samples) {
    uint8_t* base = mapping_->writableData();
    if (samples.size() > capacity_)
        samples = samples.subspan(samples.size() - capacity_);
    uint64_t count = writeCounter(base).load(std::memory_order_relaxed);
    auto* ring = reinterpret_cast<float*>(base + samplesOffset);
    // With capacity 4 and count 6, three samples land in slots 2, 3 and 0, and count becomes 9.
    for (float sample : samples)
        ring[count++ % capacity_] = sample;
    // Release pairs with the acquire in take(): a reader that sees this count also sees the
    // samples below it.
    writeCounter(base).store(count, std::memory_order_release);
}

std::vector<float> SoundRing::take() {
    uint8_t* base = mapping_->writableData();
    const uint64_t written = writeCounter(base).load(std::memory_order_acquire);
    std::vector<float> out;
    // The first test also keeps the unsigned subtraction from wrapping. Exactly capacity_ unread
    // samples still count as a full, valid ring.
    if (written < taken_ || written - taken_ > capacity_) {
        // A new writer, or one that ran a whole ring ahead: start again from what it writes next.
        taken_ = written;
        return out;
    }
    out.resize(size_t(written - taken_));
    const auto* ring = reinterpret_cast<const float*>(base + samplesOffset);
    for (float& sample : out) {
        float value;
        // Copied out first, so the finite test and the clamp judge the same value even if the
        // writer changes the slot meanwhile.
        std::memcpy(&value, &ring[taken_++ % capacity_], sizeof value);
        sample = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    }
    return out;
}

} // namespace tavlo
