#pragma once

#include <cstdint>

namespace tavlo {

// Numbers for the objects of the object interface: the system object is 1, devices and streams take
// 2, 3, ... in the order they are made, and no number is used twice in a process.
namespace ObjectNumbers {

uint32_t next();

} // namespace ObjectNumbers

} // namespace tavlo
