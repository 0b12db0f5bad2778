#include "TavloCore/protocol/ConfigPayload.h"

#include "TavloCore/protocol/ProtocolError.h"
#include "support/ErrorOf.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using test::errorOf;
using test::hex;

TEST(ConfigPayload, DecodesItsLayoutByteForByte) {
    struct Case {
        const char* bytes;
        uint32_t width, height, fps;
        const char* parameterSets;
    };
    const Case cases[] = {
        {"00000780"                             // width 1920
         "00000438"                             // height 1080
         "0000001e"                             // fps 30
         "00000001 6742c01e 00000001 68ce3c80", // SPS then PPS, each after a 4-byte start code
         1920, 1080, 30, "00000001 6742c01e 00000001 68ce3c80"},
        {"00000500 000002d0 0000003c", 1280, 720, 60, ""},      // no parameter sets: left to the decoder
        {"00000f00 00000870 00000001 00", 3840, 2160, 1, "00"}, // the bytes after 12 are taken as they are
        {"00000500 00000438 00000018", 1280, 1080, 24, ""},     // width and height are checked apart
        {"00000780 000002d0 0000001e", 1920, 720, 30, ""},
    };
    for (const Case& c : cases) {
        Bytes payload = hex(c.bytes);
        ConfigPayload config = ConfigPayload::decode(payload);
        EXPECT_EQ(config.width, c.width) << c.bytes;
        EXPECT_EQ(config.height, c.height) << c.bytes;
        EXPECT_EQ(config.fps, c.fps) << c.bytes;
        EXPECT_EQ(Bytes(config.parameterSets.begin(), config.parameterSets.end()), hex(c.parameterSets))
            << c.bytes;
        EXPECT_EQ(ConfigPayload::encode(config.width, config.height, config.fps, config.parameterSets),
                  payload)
            << c.bytes;
    }
}

TEST(ConfigPayload, RefusesShortPayloadsAndSizesOrRatesOutsideTheLists) {
    const char* refused[] = {
        "",                           // empty
        "00000780 00000438 000000",   // 11 bytes
        "00000780 00000438 00000000", // fps 0
        "00000780 00000438 0000003d", // fps 61
        "00000780 00000438 8000001e", // fps read unsigned: huge, not negative
        "00000501 00000438 0000001e", // width 1281
        "00000438 00000780 0000001e", // 1080 x 1920: a portrait size is not on the lists
        "00000780 00000439 0000001e", // height 1081
        "00000000 00000000 0000001e", // zero size
    };
    for (const char* bytes : refused)
        EXPECT_EQ(errorOf<ProtocolError>([&] { ConfigPayload::decode(hex(bytes)); }),
                  ProtocolError::shortConfiguration)
            << bytes;
}

} // namespace
} // namespace tavlo
