#pragma once

#include "app/model/MacState.h"

#include <QString>
#include <optional>

namespace tavlo {

// The fixed states shown for screenshots, chosen by the environment variable TAVLO_DEMO: "live" (two
// phones, video flowing), "phones" (the two phones) or any other value (no phone, a pairing code).
namespace ScreenshotMode {

inline constexpr const char* variable = "TAVLO_DEMO";
inline constexpr const char* codeText = "tvl-pair://app-store-screenshot";

// The variable's value, read once; nothing when it is not set.
std::optional<QString> value();

// `base` changed to the state of `value`. The caller words the health level and makes the QR image
// from qrText.
MacState scene(const QString& value, MacState base);

} // namespace ScreenshotMode

} // namespace tavlo
