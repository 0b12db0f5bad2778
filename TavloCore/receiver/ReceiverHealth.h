#pragma once

#include <string>

namespace tavlo {

// The computer's judgement of what it receives and decodes, with the dominant problem: "decode" (it
// decodes too slowly), "transfer" (frames take too long to arrive), "delivery" (too few arrive) or
// "none".
struct ReceiverHealth {
    int level = 0;
    std::string reason;

    bool operator==(const ReceiverHealth&) const = default;

    static ReceiverHealth measure(double decodedFps, double transferMs, double decodeMs, int targetFps);
};

} // namespace tavlo
