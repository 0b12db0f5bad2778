#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// Files that are replaced whole or not at all, and stores that could not be read whole kept aside.
// Every store of both ends writes through here: a crash, a full disk or a failed write leaves the
// previous file as it was and no temporary behind.
namespace AtomicFile {

// Where a write stopped. The previous file is untouched in every case.
enum class Failure : uint8_t { folder, create, write, sync, rename };
const char* describe(Failure failure);

// Writes `data` to a temporary file beside `path` (created with `mode` from the start, so a secret is
// never readable by others), flushes it to the disk, renames it over `path` and flushes the folder.
// A missing folder is made, readable by the user alone. Nothing on success.
std::optional<Failure> write(const std::string& path, std::string_view data, mode_t mode = 0600);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read(const std::string& path);

// The current time in UTC as "20270104T194512Z": what names a store kept aside.
std::string timeStamp();

// Renames a store that could not be read whole to `path`.damaged-<time stamp>, so that the next write
// never goes over it; the new path, or nothing when it could not be moved.
std::optional<std::string> moveAside(const std::string& path);

} // namespace AtomicFile

} // namespace tavlo
