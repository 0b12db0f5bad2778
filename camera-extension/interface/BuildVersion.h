#pragma once

namespace tavlo {

// Which build of the camera service and its clients this is: the project's version and the source
// revision it was configured from. The camera service answers it on the object interface, so the
// application can tell a service left running by another build from its own.
namespace BuildVersion {

const char* current();

} // namespace BuildVersion

} // namespace tavlo
