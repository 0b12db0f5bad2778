#pragma once

#include "TavloCore/Bytes.h"

#include <cstdint>
#include <vector>

namespace tavlo {

class CameraObjects;

// Lists of objects as the object interface answers them (the system object's devices, a device's
// streams): big-endian 32-bit identifiers, one after the other.
namespace ObjectList {

// The identifiers in `data`; a trailing partial identifier is ignored.
std::vector<uint32_t> decode(ByteView data);
// The list property `selector` of `object`; empty when it cannot be read.
std::vector<uint32_t> read(CameraObjects& objects, uint32_t object, uint32_t selector);

} // namespace ObjectList

} // namespace tavlo
