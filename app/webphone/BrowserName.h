#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// What a browser phone is called in the window: its browser and its device as its User-Agent names
// them, "Chrome on Pixel 8", "Safari on iPhone", or "Firefox on Android" where the browser keeps the
// model to itself.
namespace BrowserName {

// Nothing when the text names no browser this knows.
std::optional<std::string> of(std::string_view userAgent);

} // namespace BrowserName

} // namespace tavlo
