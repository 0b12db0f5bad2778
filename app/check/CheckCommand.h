#pragma once

namespace tavlo {

// `tavlo --check`: reads this computer's facts, asks the camera service, prints each link up to the
// first broken one with its fix, and returns the exit status: 0 only when video applications can see
// "Phone Webcam".
namespace CheckCommand {

int run();

} // namespace CheckCommand

} // namespace tavlo
