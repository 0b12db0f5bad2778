/*
 * Looks up fixed wording for a status; the results are string literals, so a caller may keep the
 * pointer and never frees it.
 */
#include "phone/PhoneText.h"

namespace tavlo::PhoneText {

const char* status(StreamStatus status) {
    switch (status) {
    case StreamStatus::ready:
        return "Ready — connect from your computer";
    case StreamStatus::cannotOpen:
        return "Cannot open connection. Stop and try again.";
    case StreamStatus::paired:
        return "Computer paired — waiting for video";
    case StreamStatus::sending:
        return "Sending video to computer";
    case StreamStatus::noVideo:
        return "No camera video. Stop and start the webcam.";
    case StreamStatus::timedOut:
        return "Computer response timed out — reconnecting";
    case StreamStatus::interrupted:
        return "Connection interrupted — waiting for computer";
    case StreamStatus::pairingFailed:
        return "Pairing failed. Copy the current connection link.";
    }
    // Reached only by a value without a case above. With no default in the switch, compilers that
    // check enums can warn when a new status has no text.
    return "";
}

const char* status(PhoneResponder::Status status) {
    switch (status) {
    case PhoneResponder::Status::pairingExpired:
        return "Pairing expired. Scan a new QR code.";
    }
    return "";
}

} // namespace tavlo::PhoneText
