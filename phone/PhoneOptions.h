#pragma once

#include "TavloCore/sender/Quality.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo {

// What the phone program was asked to do, from its command line.
struct PhoneOptions {
    std::string source =
        "pattern"; // "pattern", "noise", "ramp", a camera device (/dev/videoN) or a video file
    Quality quality = Quality::automatic;
    bool usb = false;      // the computer is reached over a USB network link
    bool highRate = false; // the camera offers its high frame rate
    int rotation = 0;      // clockwise degrees the pictures are to be turned: 0, 90, 180, 270
    uint16_t streamPort = 5960;
    uint16_t discoveryPort = 5961;
    std::optional<uint32_t> linkAddress; // the address shown in the connection link
    std::string name;                    // the phone's name towards computers
    bool hotspot = false;                // the phone serves a hotspot of its own
    std::vector<std::string> pairLinks;  // scanned pairing links to arm at start
    double runSeconds = 0;               // stop after this long (0: until interrupted)
    bool quiet = false;                  // no status line every second
    std::string audio;                   // a PipeWire microphone to send ("default": the session's)
    std::string audioFile;               // a WAV file to send as the microphone's sound
    bool noAudio = false;                // send no sound
    std::string recordPath;              // where to save the stream served, as raw H.264 (empty: nowhere)
    int testBFrames = 0;                 // for testing receivers: B-frames, their reorder depth unstated

    // Parses argv; on a mistake or --help, `error` says what to print and nothing is returned.
    static std::optional<PhoneOptions> parse(int argc, char** argv, std::string& error);
    static std::string usage();
};

} // namespace tavlo
