#pragma once

#include <string_view>

namespace tavlo {

// Names the calling thread. Linux keeps at most 15 bytes of a thread name, so longer names are cut.
void nameCurrentThread(std::string_view name);

} // namespace tavlo
