#include "app/webphone/BrowserName.h"

#include <array>
#include <utility>

namespace tavlo::BrowserName {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Browsers built on another one name that one too ("SamsungBrowser/23.0 Chrome/115"): the first
// product found here wins.
std::optional<std::string_view> browserOf(std::string_view userAgent) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> products{{
        {"SamsungBrowser/", "Samsung Internet"},
        {"EdgA/", "Edge"},
        {"EdgiOS/", "Edge"},
        {"OPR/", "Opera"},
        {"CriOS/", "Chrome"},
        {"FxiOS/", "Firefox"},
        {"Firefox/", "Firefox"},
        {"Chrome/", "Chrome"},
        {"Safari/", "Safari"},
    }};
    for (const auto& [token, name] : products)
        if (has(userAgent, token))
            return name;
    return std::nullopt;
}

// The model an Android browser names in its first parenthesis ("Linux; Android 14; Pixel 8"), when it
// names one: reduced agents say "K" instead.
std::string_view androidModel(std::string_view userAgent) {
    const size_t open = userAgent.find('(');
    if (open == std::string_view::npos)
        return {};
    // Models may hold parentheses of their own ("moto g(60)").
    size_t close = open;
    for (int depth = 0; close < userAgent.size(); ++close) {
        depth += userAgent[close] == '(' ? 1 : userAgent[close] == ')' ? -1 : 0;
        if (depth == 0)
            break;
    }
    if (close == userAgent.size())
        return {};
    std::string_view fields = userAgent.substr(open + 1, close - open - 1);
    bool afterAndroid = false;
    while (!fields.empty()) {
        const size_t end = fields.find(';');
        std::string_view field = trim(fields.substr(0, end));
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
        if (field.starts_with("Android")) {
            afterAndroid = true;
            continue;
        }
        if (!afterAndroid)
            continue;
        if (const size_t build = field.find(" Build/"); build != std::string_view::npos)
            field = field.substr(0, build);
        if (field.empty() || field == "K" || field == "Mobile" || field == "Tablet" || field == "wv" ||
            field.starts_with("rv:"))
            continue;
        return field;
    }
    return {};
}

std::string_view deviceOf(std::string_view userAgent) {
    if (has(userAgent, "iPhone"))
        return "iPhone";
    if (has(userAgent, "iPad"))
        return "iPad";
    if (has(userAgent, "Android")) {
        std::string_view model = androidModel(userAgent);
        return model.empty() ? std::string_view("Android") : model;
    }
    if (has(userAgent, "Linux"))
        return "Linux";
    return {};
}

} // namespace

std::optional<std::string> of(std::string_view userAgent) {
    // Only printable ASCII reaches the window: the text comes from whoever opens the page.
    for (char c : userAgent)
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
    auto browser = browserOf(userAgent);
    if (!browser)
        return std::nullopt;
    std::string name(*browser);
    if (std::string_view device = deviceOf(userAgent); !device.empty())
        name += " on " + std::string(device);
    return name;
}

} // namespace tavlo::BrowserName
