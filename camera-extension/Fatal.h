#pragma once

namespace tavlo {

// The camera service's stop for what it cannot work without: prints the message and ends the process
// abnormally, so that whoever supervises it may start it again.
namespace Fatal {

[[noreturn]] void stop(const char* message);

} // namespace Fatal

} // namespace tavlo
