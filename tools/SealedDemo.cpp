// A short loopback demonstration of the sealed stream protocol: a phone end and a computer end prove a
// shared token, then the phone sends a config and a few frames and the computer answers each with an ack.
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/Thread.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/Handshake.h"
#include "TavloCore/protocol/ProtocolError.h"

#include <cstdio>
#include <thread>

using namespace tavlo;

namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr int frames = 5;

// The phone's end, on a thread of its own. It holds references to the listener and token in main,
// which joins this thread before returning success. If no connection comes in time it just
// returns.
void phone(TCPListener& listener, const Bytes& token) {
    nameCurrentThread("demo-phone");
    auto connection = listener.accept(5);
    if (!connection)
        return;
    auto records = Handshake::phone(*connection, token, 5);
    std::printf("phone:    computer %s proved the token\n", ipv4Text(connection->peer()).c_str());
    // Two H.264 NAL units, each behind a four-byte start code: 0x67 opens the sequence parameter
    // set and 0x68 the picture parameter set, 14 bytes in all.
    Bytes sets = {0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0, 0, 0, 1, 0x68, 0xEB};
    connection->writeAll(records->seal({WireRecord::config, WireRecord::timingFlag, 0,
                                        WireRecord::configPayload(1920, 1080, 30, sets)}),
                         2);
    for (int i = 0; i < frames; ++i) {
        // 0x65 marks an IDR slice and 0x41 a non-IDR one, so only the first frame is a key frame.
        // Random filler makes each frame 33,005 bytes; nothing here decodes it.
        Bytes au = {0, 0, 0, 1, uint8_t(i == 0 ? 0x65 : 0x41)};
        append(au, randomBytes(33'000));
        // Microseconds on the clock read again after the ack, so the difference covers sealing,
        // sending and the way back.
        int64_t pts = int64_t(monotonicNow() * 1e6);
        connection->writeAll(records->seal({WireRecord::frame, WireRecord::frameFlags(i == 0, 0), pts, au}),
                             2);
        // Waiting here keeps a single frame in flight.
        WireRecord ack = records->read(*connection, 1024, 5, 2);
        std::printf("phone:    ack for pts %lld after %.0f us\n", static_cast<long long>(ack.pts),
                    monotonicNow() * 1e6 - double(pts));
    }
}

} // namespace

int main() {
    try {
        Bytes token = randomBytes(16);
        // Port 0 asks for a free port. The listener exists before either end starts, so the
        // connect below does not depend on how soon the phone's thread runs.
        TCPListener listener(0);
        std::printf("phone listening on 127.0.0.1:%u\n", listener.port());
        std::thread phoneThread(phone, std::ref(listener), std::cref(token));

        auto connection = TCPConnection::connect(loopback, listener.port(), 5);
        double start = monotonicNow();
        auto records = Handshake::computer(*connection, token, 5);
        std::printf("computer: handshake done in %.2f ms (88 bytes)\n", (monotonicNow() - start) * 1e3);
        bool timing = false;
        // Only frames advance the count, so the config record comes on top of the five.
        for (int received = 0; received < frames;) {
            WireRecord record = records->read(*connection, WireRecord::maxRecord, 10, 2);
            if (record.type == WireRecord::config) {
                // Taken from the config and passed into each ack, so the config has to precede the
                // frames.
                timing = record.flags & WireRecord::timingFlag;
                // Width, height and rate are big-endian 32-bit numbers at offsets 0, 4 and 8; the
                // parameter sets follow, hence the 12 subtracted.
                std::printf("computer: config %ux%u at %u fps, %zu bytes of parameter sets\n",
                            BigEndian::read32(record.payload.data()),
                            BigEndian::read32(record.payload.data() + 4),
                            BigEndian::read32(record.payload.data() + 8), record.payload.size() - 12);
            } else if (record.type == WireRecord::frame) {
                std::printf("computer: frame pts %lld, %zu bytes%s, arrived in %.3f ms\n",
                            static_cast<long long>(record.pts), record.payload.size(),
                            record.flags & 1 ? " (key)" : "", records->lastTransfer() * 1e3);
                // The phone sends its next frame only after this ack, so without it both ends
                // would wait.
                connection->writeAll(records->seal(WireRecord::makeAck(record.pts, timing, 0, 0)), 2);
                ++received;
            }
        }
        phoneThread.join();
        std::puts("sealed protocol: ok");
        return 0;
    } catch (const Error<SocketError>& e) {
        std::fprintf(stderr, "socket error: %s\n", e.what());
    } catch (const Error<ProtocolError>& e) {
        std::fprintf(stderr, "protocol error: %s\n", e.what());
    }
    // Reached only after one of the handlers above; success has already returned 0.
    return 1;
}
