#include "TavloCore/FrameMemory.h"

#include <malloc.h>

namespace tavlo {

void keepFrameBuffersWarm() {
    // Larger than any record (4 MiB) or picture (8 MB of BGRA) that is allocated per frame.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

} // namespace tavlo
