/*
 * Looks up fixed text for an advice value in two forms: the sentence a person reads on the phone
 * and the bare case name for diagnostics. Both functions return string literals, so nothing is
 * allocated, and callers may keep the pointers but must not free them. Neither switch has a
 * default, which lets a compiler that checks enum switches point out a newly added case.
 */
#include "TavloCore/receiver/HealthAdvice.h"

namespace tavlo {

const char* adviceText(HealthAdvice advice) {
    switch (advice) {
    case HealthAdvice::waiting:
        return "Waiting for your computer";
    case HealthAdvice::measuring:
        return "Measuring stream…";
    case HealthAdvice::recovering:
        return "Stream is recovering. Checking stability...";
    case HealthAdvice::healthy:
        return "Connection is healthy";
    case HealthAdvice::decodingSlowlyAt4K:
        return "Computer is decoding slowly. Try Automatic (1080p).";
    case HealthAdvice::decodingSlowly:
        return "Computer is decoding slowly. Close busy apps on the computer.";
    case HealthAdvice::sendingFewerFrames:
        return "Phone is sending fewer frames. Keep it cool and close other camera apps.";
    case HealthAdvice::strugglingAt4K:
        return "Connection is struggling. Try Automatic (1080p) or USB.";
    case HealthAdvice::delayed:
        return "Video is delayed. Move closer to Wi-Fi or try USB.";
    }
    // Reached only by a value outside the enum; it then reads like waiting, which claims nothing
    // about the stream.
    return "Waiting for your computer";
}

const char* describe(HealthAdvice advice) {
    switch (advice) {
    case HealthAdvice::waiting:
        return "waiting";
    case HealthAdvice::measuring:
        return "measuring";
    case HealthAdvice::recovering:
        return "recovering";
    case HealthAdvice::healthy:
        return "healthy";
    case HealthAdvice::decodingSlowlyAt4K:
        return "decodingSlowlyAt4K";
    case HealthAdvice::decodingSlowly:
        return "decodingSlowly";
    case HealthAdvice::sendingFewerFrames:
        return "sendingFewerFrames";
    case HealthAdvice::strugglingAt4K:
        return "strugglingAt4K";
    case HealthAdvice::delayed:
        return "delayed";
    }
    // The type's name matches no case, so an out-of-range value stands out in diagnostics.
    return "HealthAdvice";
}

} // namespace tavlo
