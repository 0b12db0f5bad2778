#include "TavloCore/sender/Quality.h"

namespace tavlo {

std::optional<Quality> Quality::fromRawValue(int raw) {
    for (Value value : allCases)
        if (value == raw)
            return Quality(value);
    return std::nullopt;
}

int Quality::width() const {
    switch (value_) {
    case automatic:
        return 1920;
    case hd720:
        return 1280;
    case uhd4k:
        return 3840;
    }
    return 1920;
}

int Quality::height() const {
    switch (value_) {
    case automatic:
        return 1080;
    case hd720:
        return 720;
    case uhd4k:
        return 2160;
    }
    return 1080;
}

int Quality::maxBitrate() const {
    switch (value_) {
    case automatic:
        return 8'000'000;
    case hd720:
        return 4'000'000;
    case uhd4k:
        return 40'000'000;
    }
    return 8'000'000;
}

bool Quality::detailMode() const {
    return value_ == uhd4k;
}

int Quality::fps(bool usb, bool highRate) const {
    switch (value_) {
    case automatic:
        return 30;
    case hd720:
        return usb && highRate ? 60 : 30;
    case uhd4k:
        return usb ? 30 : 24;
    }
    return 30;
}

std::string Quality::note(bool usb, bool highRate) const {
    switch (value_) {
    case automatic:
        return "Up to 1080p at 30 fps. The smoothest choice.";
    case hd720:
        return "720p at " + std::to_string(fps(usb, highRate)) + " fps. Lightest on the connection.";
    case uhd4k:
        return usb ? "4K at 30 fps over USB. Needs a supported camera."
                   : "4K at 24 fps on Wi-Fi for a steadier picture. Needs a supported camera.";
    }
    return {};
}

} // namespace tavlo
