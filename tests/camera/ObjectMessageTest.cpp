// The object interface's messages, byte for byte.
#include "camera-extension/interface/ObjectMessage.h"

#include "camera-extension/interface/ObjectError.h"
#include "support/ErrorOf.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

using Type = ObjectMessage::Type;

// A frame message for the encoding table. The two 64-bit values have eight different bytes each,
// so a swapped or shifted byte shows in the comparison; the stride is 1920 pixels of 4 bytes, 7680
// or 0x1e00.
ObjectMessage frameMessage() {
    ObjectMessage m;
    m.type = Type::frame;
    m.stream = 3;
    m.frame = 0x0102030405060708;
    m.hostTime = 0x1122334455667788;
    m.width = 1920;
    m.height = 1080;
    m.stride = 7680;
    m.pixelFormat = 0x42475241; // 'BGRA'
    m.discontinuity = true;
    return m;
}

// The layout is the type byte, then the fields with their most significant byte first and no
// padding: release(17) is 08 followed by eight bytes ending in 11. In a reply the second byte is
// 00 for success and 01 for failure, and the payload runs to the end.
TEST(ObjectMessage, EncodesEachTypeAsItsBytesAndBack) {
    struct Case {
        ObjectMessage message;
        const char* hex;
    } cases[] = {
        {ObjectMessage::getProperty(1, 0x64657623), "01 00000001 64657623"},
        {ObjectMessage::streamOnly(Type::authorize, 4), "02 00000004"},
        {ObjectMessage::streamRequest(Type::start, 2, 3), "03 00000002 00000003"},
        {ObjectMessage::streamRequest(Type::stop, 2, 4), "04 00000002 00000004"},
        {ObjectMessage::streamOnly(Type::copyQueue, 4), "05 00000004"},
        {ObjectMessage::streamOnly(Type::dropQueue, 4), "06 00000004"},
        {ObjectMessage::enqueued(4, 9), "07 00000004 0000000000000009"},
        {ObjectMessage::release(17), "08 0000000000000011"},
        {ObjectMessage::makeReply(true, {0x54, 0x61}), "40 00 5461"},
        {ObjectMessage::makeReply(false), "40 01"},
        {frameMessage(),
         "41 00000003 0102030405060708 1122334455667788 00000780 00000438 00001e00 42475241 01"},
        {ObjectMessage::output(4, 2, 0xABCDEF), "42 00000004 0000000000000002 0000000000abcdef"},
        {ObjectMessage::released(99), "43 0000000000000063"},
    };
    for (const Case& c : cases) {
        Bytes bytes = test::hex(c.hex);
        // Both directions are held against the written bytes, so a mistake shared by encoder and
        // parser cannot cancel out.
        EXPECT_EQ(c.message.encoded(), bytes) << c.hex;
        EXPECT_EQ(ObjectMessage::parse(bytes), c.message) << c.hex;
    }
}

// Every refusal has to be the same error, malformed, whether the type, the length or a flag's
// value is wrong.
TEST(ObjectMessage, RefusesAnythingButOneWholeMessage) {
    const char* cases[] = {
        "",                        // nothing
        "00",                      // no such type
        "09 00000000",             // no such type
        "3f",                      // no such type
        "01 00000001",             // short
        "01 00000001 64657623 00", // long
        "02",                      // short
        "40",                      // a reply without its status
        "40 02",                   // a status that is neither
        "41 00000003 0102030405060708 1122334455667788 00000780 00000438 00001e00 42475241 02", // flag
        "43 00000000000000",                                                                    // short
    };
    for (const char* hex : cases)
        EXPECT_EQ(test::errorOf<ObjectError>([&] { ObjectMessage::parse(test::hex(hex)); }),
                  ObjectError::malformed)
            << hex;
    // A reply's payload has no fixed length, so a successful one filled with zeros breaks no rule
    // but the size limit, which it passes by one byte.
    Bytes oversized(ObjectMessage::maxSize + 1, 0);
    oversized[0] = 0x40;
    EXPECT_EQ(test::errorOf<ObjectError>([&] { ObjectMessage::parse(oversized); }), ObjectError::malformed);
}

} // namespace
} // namespace tavlo
