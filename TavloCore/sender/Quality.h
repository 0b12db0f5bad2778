#pragma once

#include <array>
#include <optional>
#include <string>

namespace tavlo {

// The capture preset the phone user picks: picture size, highest bitrate, detail mode and, depending on
// the link, the frame rate.
class Quality {
public:
    enum Value : int { automatic = 0, hd720 = 1, uhd4k = 2 };

    static constexpr std::array<Value, 3> allCases = {automatic, hd720, uhd4k};

    constexpr Quality(Value value) : value_(value) {}

    // Nothing for a raw value outside 0...2.
    static std::optional<Quality> fromRawValue(int raw);

    constexpr Value value() const { return value_; }
    constexpr int rawValue() const { return value_; }
    bool operator==(const Quality&) const = default;

    int width() const;
    int height() const;
    int maxBitrate() const; // bit/s
    bool detailMode() const;

    // `usb`: linked over USB rather than Wi-Fi; `highRate`: the camera offers its high frame rate.
    int fps(bool usb, bool highRate) const;
    std::string note(bool usb, bool highRate) const;

private:
    Value value_;
};

} // namespace tavlo
