/*
 * Reads the demo variable and overlays a fixed scene on a given state; fields that a scene does
 * not name keep what the base had.
 */
#include "app/model/ScreenshotMode.h"

#include <cstdlib>

namespace tavlo::ScreenshotMode {

namespace {

// Placeholder tokens of the screenshot phones: never sent anywhere.
SavedPhone demoPhone(uint8_t fill, const char* name) {
    // A different fill for each phone keeps their tokens distinct.
    return SavedPhone{Bytes(16, fill), name};
}

} // namespace

std::optional<QString> value() {
    // A variable set to empty text still counts as set and picks the pairing code scene.
    if (const char* set = std::getenv(variable))
        return QString::fromUtf8(set);
    return std::nullopt;
}

MacState scene(const QString& value, MacState base) {
    if (value == "live" || value == "phones")
        base.phones = {demoPhone(0xA1, "My iPhone"), demoPhone(0xB2, "Pixel 9")};
    if (value == "live") {
        base.live = true;
        base.phoneName = "My iPhone";
        base.healthLevel = 1;
        base.receivingMbps = 8.4;
        base.receivedFps = 30.0;
        base.targetFps = 30;
        base.pictureSize = QString::fromUtf8("1920 \u00D7 1080");
        base.delayMs = 86;
    } else if (value != "phones") {
        // Phones already in the base are cleared, so the code is shown with none.
        base.phones = {};
        base.qrText = codeText;
    }
    return base;
}

} // namespace tavlo::ScreenshotMode
