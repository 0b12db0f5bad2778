/*
 * Pins the exact sentences the phone shows for its stream statuses and for an expired pairing, so
 * that a changed wording fails here.
 */
#include "phone/PhoneText.h"

#include <gtest/gtest.h>

#include <string>

namespace tavlo {
namespace {

TEST(PhoneText, WordsEveryStatusWithItsSentence) {
    const struct {
        StreamStatus status;
        const char* text;
    } cases[] = {
        {StreamStatus::ready, "Ready — connect from your computer"},
        {StreamStatus::cannotOpen, "Cannot open connection. Stop and try again."},
        {StreamStatus::paired, "Computer paired — waiting for video"},
        {StreamStatus::sending, "Sending video to computer"},
        {StreamStatus::noVideo, "No camera video. Stop and start the webcam."},
        {StreamStatus::timedOut, "Computer response timed out — reconnecting"},
        {StreamStatus::interrupted, "Connection interrupted — waiting for computer"},
        {StreamStatus::pairingFailed, "Pairing failed. Copy the current connection link."},
    };
    // Both sides are compared as strings, by content and not by address; the description names the
    // status that failed.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(PhoneText::status(c.status)), c.text) << describe(c.status);
    // This status belongs to another type, PhoneResponder's, so it cannot join the table above.
    EXPECT_EQ(std::string(PhoneText::status(PhoneResponder::Status::pairingExpired)),
              "Pairing expired. Scan a new QR code.");
}

} // namespace
} // namespace tavlo
