#pragma once

namespace tavlo {

// Frame-sized buffers (tens of kilobytes to a few megabytes) are made and freed for every record. By
// default the allocator hands blocks that large straight back to the system and maps fresh pages for
// the next one, so each frame pays hundreds of page faults. Programs that move frames call this once at
// start so that freed frame buffers stay in the heap and are reused warm.
void keepFrameBuffersWarm();

} // namespace tavlo
