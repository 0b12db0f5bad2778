/*
 * Turns the command line into a PhoneOptions in one pass from left to right, starting from the
 * defaults in the struct. The first mistake ends the pass and discards what was gathered, leaving
 * only the text in `error`. An option given twice keeps its last value, while pairing links add up
 * in the order given.
 */
#include "phone/PhoneOptions.h"

#include "TavloCore/net/IPv4.h"

#include <charconv>
#include <string_view>

namespace tavlo {

namespace {
// Accepts text only when the whole of it is a number within low and high, and leaves `out` alone
// otherwise: "90x" fails because parsing stops before the end, "" because there is no digit. A
// value too large for the type, such as 70000 for a uint16_t, is reported by from_chars itself and
// not wrapped round.
template <class Number>
bool number(std::string_view text, Number& out, Number low, Number high) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}
} // namespace

// The defaults named in this text are typed out, not taken from the struct, so a changed default
// or limit has to be changed here as well.
std::string PhoneOptions::usage() {
    return "usage: tavlo-phone [options] [tvl-pair://...]\n"
           "  --source pattern|noise|ramp|/dev/videoN|FILE\n"
           "                                      what to capture (default: the test pattern; noise: the\n"
           "                                      pattern with fresh noise in every picture; ramp: a grey\n"
           "                                      picture a step brighter each time, at 2 fps)\n"
           "  --quality automatic|hd720|uhd4k     picture size and bitrate (default: automatic, 1080p)\n"
           "  --usb, --high-rate                  link and camera hints for the frame rate\n"
           "  --rotation 0|90|180|270             turn the pictures clockwise\n"
           "  --port N                            stream port (default 5960)\n"
           "  --discovery-port N                  discovery port (default 5961)\n"
           "  --address A.B.C.D                   address shown in the connection link\n"
           "  --name NAME                         this phone's name towards computers\n"
           "  --hotspot                           this phone serves its own hotspot\n"
           "  --audio default|NODE                send this PipeWire microphone's sound (default: the\n"
           "                                      session's own microphone; NODE: a node's name)\n"
           "  --audio-file FILE.wav               send this sound (48 kHz WAV, played in a loop) as the\n"
           "                                      phone's microphone\n"
           "  --no-audio                          send no sound\n"
           "  --seconds N                         stop after N seconds\n"
           "  --quiet                             no status line every second\n"
           "  --record FILE                       save the stream served as raw H.264 (Annex B)\n"
           "  --test-b-frames N                   for testing computers: encode N (1-4) B-frames, their\n"
           "                                      reorder depth left out of the stream (default 0)\n"
           "  --help                              this text\n"
           "\n"
           "A phone for Linux: captures a V4L2 camera, a video file or a moving test pattern (with a time\n"
           "strip that lets the computer measure the delay), encodes H.264 and serves it on TCP port 5960 "
           "to\n"
           "one paired computer running tavlo; answers the computer's discovery on UDP port 5961.\n"
           "A scanned pairing link (tvl-pair://...) on the command line or on standard input is armed for\n"
           "120 seconds.\n"
           "\n"
           "Prints \"connection link: tvl://ADDRESS:PORT/TOKEN\" (paste it into tavlo, or pass it to\n"
           "tavlo --headless --link), then one status line a second while a computer watches.\n"
           "Exit status: 0 after Ctrl-C or --seconds; 1 when the camera, encoder or ports cannot start;\n"
           "2 for bad usage.\n"
           "\n"
           "Examples:\n"
           "  tavlo-phone                                  the test pattern on every network\n"
           "  tavlo-phone --source /dev/video0 --name \"Desk camera\"\n"
           "  tavlo-phone 'tvl-pair://...'                 pair with the computer that shows this code\n"
           "\n"
           "See tavlo-phone(1).\n";
}

std::optional<PhoneOptions> PhoneOptions::parse(int argc, char** argv, std::string& error) {
    PhoneOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Steps the loop's own index past the value, so that it is not read as an option next.
        // Whatever follows is taken as it is: in "--name --quiet" the name becomes "--quiet". When
        // nothing follows, `error` is already written and the caller only has to return.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                error = "tavlo-phone: " + std::string(arg) + " needs a value\n" + usage();
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        // Returns std::nullopt itself, so a caller can write the message and leave parse() in a
        // single return statement.
        auto refuse = [&](std::string_view what) {
            error = "tavlo-phone: " + std::string(what) + "\n" + usage();
            return std::nullopt;
        };
        // Arguments are handled in order, so a mistake before --help is reported in its place. The
        // text here is the bare usage, without the "tavlo-phone:" line that a mistake puts first.
        if (arg == "--help" || arg == "-h") {
            error = usage();
            return std::nullopt;
        } else if (arg == "--source") {
            auto v = value();
            if (!v)
                return std::nullopt;
            options.source = *v;
        } else if (arg == "--quality") {
            auto v = value();
            if (!v)
                return std::nullopt;
            if (*v == "automatic")
                options.quality = Quality::automatic;
            else if (*v == "hd720")
                options.quality = Quality::hd720;
            else if (*v == "uhd4k")
                options.quality = Quality::uhd4k;
            else
                return refuse("unknown quality " + std::string(*v));
        } else if (arg == "--usb") {
            options.usb = true;
        } else if (arg == "--high-rate") {
            options.highRate = true;
        } else if (arg == "--rotation") {
            auto v = value();
            // The range alone would let 100 through; 100 % 90 leaves 10, so it is refused. When
            // the value is missing, refuse() is passed over, as it would replace the "needs a
            // value" message already written.
            if (!v || !number(*v, options.rotation, 0, 270) || options.rotation % 90 != 0)
                return v ? refuse("rotation must be 0, 90, 180 or 270") : std::nullopt;
        } else if (arg == "--port" || arg == "--discovery-port") {
            auto v = value();
            // A reference, so that one check serves both options and number() writes straight into
            // the chosen field.
            uint16_t& port = arg == "--port" ? options.streamPort : options.discoveryPort;
            // The type is spelled out because the port is a uint16_t and the limits are int
            // literals, from which the compiler could not deduce one Number.
            if (!v || !number<uint16_t>(*v, port, 0, 65535))
                return v ? refuse("a port is a number from 0 (any free port) to 65535") : std::nullopt;
        } else if (arg == "--address") {
            auto v = value();
            if (!v)
                return std::nullopt;
            options.linkAddress = ipv4(*v);
            if (!options.linkAddress)
                return refuse("not an IPv4 address: " + std::string(*v));
        } else if (arg == "--name") {
            auto v = value();
            if (!v)
                return std::nullopt;
            // An empty name is accepted and has the same effect as none: PhoneApp then uses the
            // host name.
            options.name = *v;
        } else if (arg == "--audio") {
            auto v = value();
            if (!v)
                return std::nullopt;
            if (v->empty())
                return refuse("--audio takes \"default\" or a PipeWire node's name");
            options.audio = *v;
        } else if (arg == "--audio-file") {
            auto v = value();
            if (!v)
                return std::nullopt;
            options.audioFile = *v;
        } else if (arg == "--no-audio") {
            // Wins over --audio-file whatever their order, since PhoneApp::startAudio() tests this
            // flag first.
            options.noAudio = true;
        } else if (arg == "--hotspot") {
            options.hotspot = true;
        } else if (arg == "--seconds") {
            auto v = value();
            int seconds = 0;
            // Starts at 1 because a runSeconds of 0 means no time limit. The upper end is 365
            // days, 31536000 seconds, which fits an int; the result is then widened to the double
            // field.
            if (!v || !number(*v, seconds, 1, 86400 * 365))
                return v ? refuse("--seconds takes a whole number of seconds") : std::nullopt;
            options.runSeconds = seconds;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--record") {
            auto v = value();
            if (!v)
                return std::nullopt;
            // An empty path is how PhoneApp knows that nothing is to be recorded, so accepting one
            // here would silently drop the recording.
            if (v->empty())
                return refuse("--record needs a file name");
            options.recordPath = *v;
        } else if (arg == "--test-b-frames") {
            auto v = value();
            if (!v || !number(*v, options.testBFrames, 0, 4))
                return v ? refuse("--test-b-frames takes 0 to 4") : std::nullopt;
        } else if (arg.starts_with("tvl-pair://")) {
            // Only the prefix is looked at here; the rest of the link is judged when PhoneApp arms
            // it, after the responder has started.
            options.pairLinks.emplace_back(arg);
        } else {
            return refuse("unknown argument " + std::string(arg));
        }
    }
    return options;
}

} // namespace tavlo
