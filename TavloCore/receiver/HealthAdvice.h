#pragma once

namespace tavlo {

// What the phone advises about the stream it serves; worded by adviceText() alone.
enum class HealthAdvice {
    waiting,    // no computer yet, or no judgement
    measuring,  // receipts arrive but no metering window has completed
    recovering, // better figures, not yet trusted
    healthy,
    decodingSlowlyAt4K, // the computer decodes too slowly a 4K picture
    decodingSlowly,     // the computer decodes too slowly
    sendingFewerFrames, // the phone itself delivers too few frames
    strugglingAt4K,     // a bad link for a 4K picture
    delayed,            // frames arrive late
};

// The sentence the phone's screen shows for the advice.
const char* adviceText(HealthAdvice advice);

// The case name, for diagnostics and the phone program's output.
const char* describe(HealthAdvice advice);

} // namespace tavlo
