#pragma once

#include <cstdint>

namespace tavlo {

// Four-character codes, most significant byte first: fourCC("BGRA") == 'BGRA'.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// The objects and properties of the camera's object interface. Every object has a 32-bit identifier;
// the system object is 1 and the service numbers its devices and streams from 2 upwards. A property is
// read by object and selector; lists of objects are arrays of big-endian 32-bit identifiers, names are
// UTF-8, numbers big-endian 32-bit, durations a 64-bit value and a 32-bit timescale.
namespace ObjectSelector {

inline constexpr uint32_t systemObject = 1;

inline constexpr uint32_t devices = fourCC("dev#");       // system object: the devices
inline constexpr uint32_t manufacturer = fourCC("lmak");  // system object: the provider's manufacturer
inline constexpr uint32_t buildVersion = fourCC("bver");  // system object: the service's build, text
inline constexpr uint32_t name = fourCC("lnam");          // device or stream: its localized name
inline constexpr uint32_t identifier = fourCC("uid ");    // device or stream: its fixed identifier's text
inline constexpr uint32_t streams = fourCC("stm#");       // device: its streams, in the order added
inline constexpr uint32_t transportType = fourCC("tran"); // device
inline constexpr uint32_t model = fourCC("lmod");         // device
// device: where applications find it now, one UTF-8 line per running output ("loopback /dev/video10",
// "pipewire tavlo_phone_webcam"); empty when only the socket serves it
inline constexpr uint32_t outputs = fourCC("outs");
// device: the programs reading it through its PipeWire node now (the nodes linked to it), one UTF-8
// line each: the process id (0 when unknown), a space, the program's name ("4242 gst-launch-1.0"). A
// service that predates it refuses the property, as it does every selector it does not know.
inline constexpr uint32_t users = fourCC("usrs");
// system object: the ring of the microphone node "Phone Microphone" (SoundRing), as the reply's
// descriptor with no data; refused when the service has no microphone node (or predates it)
inline constexpr uint32_t soundRing = fourCC("mic ");
inline constexpr uint32_t direction = fourCC("sdir"); // stream: 0 source, 1 sink
inline constexpr uint32_t format = fourCC("sfmt");    // stream: pixel format, width, height
inline constexpr uint32_t activeFormatIndex = fourCC("sfmi");
inline constexpr uint32_t frameDuration = fourCC("sfrd");
inline constexpr uint32_t sinkBufferQueueSize = fourCC("sbqs");
inline constexpr uint32_t sinkBuffersRequiredForStartup = fourCC("sbrs");
inline constexpr uint32_t sinkBufferUnderrunCount = fourCC("sbuc");
inline constexpr uint32_t sinkEndOfData = fourCC("seod");

} // namespace ObjectSelector

// The one pixel format of the camera: planar 4:2:0, BT.709 video range, the luma plane, then Cb, then
// Cr in one block, each place fixed by the width, height and luma stride (PixelBuffer::Layout). It is
// the decoder's own layout and the nearest to what the outputs write, so each picture is converted once.
inline constexpr uint32_t pixelFormatI420 = fourCC("I420");

} // namespace tavlo
