// The sealed stream beside its floor, in one run, on loopback TCP: records sealed and written the way
// the stream server writes frames, read and opened the way the stream client reads them, against the
// same bytes framed the same way over the same kind of connection with the same two OpenSSL AES-128-GCM
// passes done in place and nothing else. Goal: the sealed stream takes at most 5 % more time than its
// floor, at 33 KB (a 1080p frame) and at 1 MiB (a large key frame).
//
// The two paths run in turns, several rounds each, compared by the least wall time of a round (the
// round least disturbed by others on a shared machine) and by the CPU time both threads spent over all
// rounds (which does not count the waits for a core that others hold, and is the steadier measure
// here). A round that does not carry every record is no sample; a measure without samples fails the
// bench.
#include "TavloCore/Bytes.h"
#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "TavloCore/protocol/WireRecord.h"

#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace tavlo;

namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr double timeout = 5;
constexpr size_t bytesPerRound = size_t(96) << 20;
constexpr int rounds = 15;
constexpr double goal = 1.05;

std::pair<std::unique_ptr<TCPConnection>, std::unique_ptr<TCPConnection>> loopbackPair() {
    TCPListener listener(0);
    auto near = TCPConnection::connect(loopback, listener.port(), timeout);
    auto far = listener.accept(timeout);
    return {std::move(near), std::move(far)};
}

// AES-128-GCM straight through EVP, one reused context per direction, in place. The nonce never
// changes: these bytes protect nothing.
class RawGcm {
public:
    RawGcm() : key_(randomBytes(16)), iv_(randomBytes(12)) {
        encrypt_ = EVP_CIPHER_CTX_new();
        decrypt_ = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(encrypt_, EVP_aes_128_gcm(), nullptr, key_.data(), nullptr);
        EVP_DecryptInit_ex(decrypt_, EVP_aes_128_gcm(), nullptr, key_.data(), nullptr);
    }
    ~RawGcm() {
        EVP_CIPHER_CTX_free(encrypt_);
        EVP_CIPHER_CTX_free(decrypt_);
    }
    RawGcm(const RawGcm&) = delete;
    RawGcm& operator=(const RawGcm&) = delete;

    void seal(const uint8_t* aad, uint8_t* data, size_t size, uint8_t* tag) {
        int n = 0;
        EVP_EncryptInit_ex(encrypt_, nullptr, nullptr, nullptr, iv_.data());
        EVP_EncryptUpdate(encrypt_, nullptr, &n, aad, 4);
        EVP_EncryptUpdate(encrypt_, data, &n, data, int(size));
        EVP_EncryptFinal_ex(encrypt_, tag, &n);
        EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_GCM_GET_TAG, 16, tag);
    }
    bool open(const uint8_t* aad, uint8_t* data, size_t size, uint8_t* tag) {
        int n = 0;
        EVP_DecryptInit_ex(decrypt_, nullptr, nullptr, nullptr, iv_.data());
        EVP_DecryptUpdate(decrypt_, nullptr, &n, aad, 4);
        EVP_DecryptUpdate(decrypt_, data, &n, data, int(size));
        EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_GCM_SET_TAG, 16, tag);
        return EVP_DecryptFinal_ex(decrypt_, tag, &n) == 1;
    }

private:
    Bytes key_, iv_;
    EVP_CIPHER_CTX* encrypt_;
    EVP_CIPHER_CTX* decrypt_;
};

struct Cost {
    double wall = 0; // seconds from the first record sent to the last one opened
    double cpu = 0;  // seconds both threads ran: what a loaded machine's neighbours do not change
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The cost of `count` records sent by `send` on its own thread and taken by `receive` on this one, or
// nothing when either side failed before the last one.
template <class Send, class Receive>
std::optional<Cost> timed(size_t count, Send send, Receive receive) {
    auto [sender, receiver] = loopbackPair();
    std::atomic<bool> sent{true};
    double senderCpu = 0;
    const double started = monotonicNow(), cpuStarted = threadCpuSeconds();
    std::thread sending([&, connection = sender.get()] {
        const double cpu = threadCpuSeconds();
        try {
            for (size_t i = 0; i < count; ++i)
                send(*connection);
        } catch (const std::exception&) {
            sent = false;
        }
        senderCpu = threadCpuSeconds() - cpu;
    });
    size_t received = 0;
    try {
        for (; received < count; ++received)
            if (!receive(*receiver))
                break;
    } catch (const std::exception&) {
    }
    Cost cost{monotonicNow() - started, threadCpuSeconds() - cpuStarted};
    receiver->shutdown();
    sending.join();
    if (!sent || received != count)
        return std::nullopt;
    cost.cpu += senderCpu;
    return cost;
}

// The floor: length, then the record's plaintext (its 12-byte header and payload) and tag, encrypted
// in place in one kept frame and written whole; read as length, then body, decrypted in place.
std::optional<Cost> rawRound(size_t payload, size_t count) {
    const size_t plaintext = WireRecord::headerSize + payload;
    RawGcm gcm; // its two contexts serve the two threads, as AesGcm's do
    Bytes frame = randomBytes(4 + plaintext + 16);
    BigEndian::write32(frame.data(), uint32_t(plaintext + 16));
    Bytes body(plaintext + 16);
    return timed(
        count,
        [&](TCPConnection& connection) {
            gcm.seal(frame.data(), frame.data() + 4, plaintext, frame.data() + 4 + plaintext);
            connection.writeAll(frame, timeout);
        },
        [&](TCPConnection& connection) {
            uint8_t length[4];
            connection.readExact(std::span(length), timeout, timeout);
            connection.readExact(std::span(body), timeout, timeout);
            return gcm.open(length, body.data(), plaintext, body.data() + plaintext);
        });
}

// The stream: sealed and written as the server sends a frame, read and opened as the client takes it.
std::optional<Cost> sealedRound(size_t payload, size_t count) {
    const Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    const WireRecord frame{WireRecord::frame, 0x09, 0, randomBytes(payload)};
    WireRecord record;
    return timed(
        count, [&](TCPConnection& connection) { phone.write(connection, frame, timeout); },
        [&](TCPConnection& connection) {
            computer.read(connection, int64_t(WireRecord::maxRecord), timeout, timeout, record);
            return record.payload.size() == payload;
        });
}

struct Result {
    // The least wall time of a round and the CPU time of all rounds; 0 when no round was complete.
    Cost raw, sealed;
    int rawRounds = 0, sealedRounds = 0;
};

Result measure(size_t payload) {
    const size_t count = std::max<size_t>(bytesPerRound / payload, 1);
    Result best;
    auto keep = [](Cost& kept, int& complete, std::optional<Cost> cost) {
        if (!cost || cost->wall <= 0 || cost->cpu <= 0)
            return;
        kept.wall = kept.wall == 0 ? cost->wall : std::min(kept.wall, cost->wall);
        kept.cpu += cost->cpu;
        ++complete;
    };
    for (int round = 0; round < rounds; ++round) {
        // Turns alternate who goes first, so that neither always meets a warmer machine.
        if (round % 2 == 0) {
            keep(best.raw, best.rawRounds, rawRound(payload, count));
            keep(best.sealed, best.sealedRounds, sealedRound(payload, count));
        } else {
            keep(best.sealed, best.sealedRounds, sealedRound(payload, count));
            keep(best.raw, best.rawRounds, rawRound(payload, count));
        }
    }
    // Sums compare only over equally many rounds.
    if (best.rawRounds != best.sealedRounds)
        best.raw.cpu = best.sealed.cpu = 0;
    return best;
}

} // namespace

int main() {
    keepFrameBuffersWarm(); // as every program that moves frames does
    struct Size {
        const char* name;
        size_t payload;
    };
    const Size sizes[] = {{"33 KB", 33'000}, {"1 MiB", 1'048'576}};

    std::printf("Sealed stream beside raw TCP with the same cipher passes, loopback, %d rounds of %zu MiB "
                "(wall time: the fastest round; CPU time: all rounds)\n",
                rounds, bytesPerRound >> 20);
    std::printf("  %-8s %-9s %12s %12s %8s %8s  %s\n", "record", "measure", "raw MB/s", "sealed MB/s",
                "ratio", "goal", "verdict");
    bool sampled = true;
    for (const Size& size : sizes) {
        const Result result = measure(size.payload);
        const double megabytes =
            double(std::max<size_t>(bytesPerRound / size.payload, 1) * size.payload) / 1e6;
        const double cpuMegabytes = megabytes * result.rawRounds;
        const std::pair<const char*, double Cost::*> measures[] = {{"wall time", &Cost::wall},
                                                                   {"CPU time", &Cost::cpu}};
        for (auto [name, of] : measures) {
            const double raw = result.raw.*of, sealed = result.sealed.*of;
            if (raw == 0 || sealed == 0) {
                std::printf("  %-8s %-9s %12s %12s %8s %8.2f  failed: no complete round\n", size.name, name,
                            raw == 0 ? "-" : "", sealed == 0 ? "-" : "", "-", goal);
                sampled = false;
                continue;
            }
            const double ratio = sealed / raw; // of times: above 1 the stream costs more
            const double carried = of == &Cost::cpu ? cpuMegabytes : megabytes;
            std::printf("  %-8s %-9s %12.0f %12.0f %8.3f %8.2f  %s\n", size.name, name, carried / raw,
                        carried / sealed, ratio, goal, ratio <= goal ? "met" : "not met");
        }
    }
    return sampled ? EXIT_SUCCESS : EXIT_FAILURE;
}
