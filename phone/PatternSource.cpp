/*
 * Each picture is stamped with the wall clock read after the pacer's wait, and the same time goes
 * into the drawing and back to the caller, so what the picture shows and its reported capture
 * moment agree.
 */
#include "phone/PatternSource.h"

#include "TavloCore/Clock.h"

namespace tavlo {

PatternSource::PatternSource(int width, int height, int fps, bool noisy)
    : pattern_(width, height, noisy), pacer_(fps), noisy_(noisy) {}

std::optional<double> PatternSource::capture(YuvPicture& picture) {
    int64_t index = pacer_.waitForNext();
    double captured = wallClockNow();
    pattern_.draw(index, captured, picture);
    return captured;
}

std::string PatternSource::describe() const {
    return std::string(noisy_ ? "noisy test pattern " : "test pattern ") + std::to_string(pattern_.width()) +
           "x" + std::to_string(pattern_.height()) + " at " + std::to_string(pacer_.fps()) + " fps";
}

} // namespace tavlo
