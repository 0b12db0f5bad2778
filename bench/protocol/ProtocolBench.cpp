// Sealing and opening records beside raw OpenSSL AES-128-GCM over the same bytes; the sealed stream on
// loopback TCP beside its floor, raw TCP carrying the same bytes with the same two cipher passes; and
// Annex B conversion beside memcpy. The protocol should cost little more than the cipher, the transport
// and the copy it cannot avoid; the ratios are printed at the end (goal for sealing and opening: within
// 5 % of raw EVP).
//
// Bytes are counted per pass: a record sealed and opened counts its plaintext twice, in both the protocol
// and its floor, so the rates compare like with like.
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/SecureRecords.h"
#include "bench/support/BenchmarkProgram.h"
#include "bench/support/Goals.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace tavlo;

namespace {

constexpr int64_t frame1080p = 33'000; // one 1080p frame at 8 Mbit/s and 30 fps
constexpr int64_t mebibyte = 1 << 20;

// As a connection runs: one reused frame buffer on the sealing side, one reused record on the opening
// side.
void sealOpen(benchmark::State& state) {
    Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    WireRecord record{WireRecord::frame, 0x09, 0, randomBytes(size_t(state.range(0)))};
    Bytes frame;
    WireRecord opened;
    for (auto _ : state) {
        phone.seal(record, frame);
        computer.open(BigEndian::read32(frame.data()), ByteView(frame).subspan(4), opened);
        benchmark::DoNotOptimize(opened.payload.data());
    }
    state.SetBytesProcessed(2 * state.iterations() * state.range(0)); // two cipher passes
}

struct RawGcm {
    RawGcm() : key(randomBytes(16)), iv(randomBytes(12)), aad(randomBytes(4)) {
        enc = EVP_CIPHER_CTX_new();
        dec = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(enc, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
        EVP_DecryptInit_ex(dec, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
    }
    ~RawGcm() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    void encrypt(uint8_t* data, size_t size, uint8_t* tag) {
        int n = 0;
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(enc, nullptr, &n, aad.data(), 4);
        EVP_EncryptUpdate(enc, data, &n, data, int(size));
        EVP_EncryptFinal_ex(enc, tag, &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
    }
    bool decrypt(uint8_t* data, size_t size, uint8_t* tag) {
        int n = 0;
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(dec, nullptr, &n, aad.data(), 4);
        EVP_DecryptUpdate(dec, data, &n, data, int(size));
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
        return EVP_DecryptFinal_ex(dec, tag, &n) == 1;
    }
    Bytes key, iv, aad;
    EVP_CIPHER_CTX* enc;
    EVP_CIPHER_CTX* dec;
};

// The floor: encrypt and decrypt the same plaintext in place with one reused context per direction.
void rawEvp(benchmark::State& state) {
    RawGcm gcm;
    Bytes data = randomBytes(size_t(state.range(0)) + WireRecord::headerSize);
    uint8_t tag[16];
    for (auto _ : state) {
        gcm.encrypt(data.data(), data.size(), tag);
        benchmark::DoNotOptimize(gcm.decrypt(data.data(), data.size(), tag));
    }
    state.SetBytesProcessed(2 * state.iterations() * state.range(0));
}

constexpr uint32_t loopback = 0x7F000001;

std::pair<std::unique_ptr<TCPConnection>, std::unique_ptr<TCPConnection>> loopbackPair() {
    TCPListener listener(0);
    auto near = TCPConnection::connect(loopback, listener.port(), 5);
    auto far = listener.accept(5);
    return {std::move(near), std::move(far)};
}

// The stream as it runs: a sending thread seals and writes each record, this thread reads and opens it.
void sealedStream(benchmark::State& state) {
    auto [sender, receiver] = loopbackPair();
    Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    const size_t size = size_t(state.range(0));
    std::atomic<bool> stop{false};
    std::thread sending([&, connection = sender.get()] {
        WireRecord record{WireRecord::frame, 0x09, 0, randomBytes(size)};
        Bytes frame;
        try {
            while (!stop.load()) {
                phone.seal(record, frame);
                connection->writeAll(frame, 5);
            }
        } catch (const std::exception&) {
        }
    });
    WireRecord record;
    for (auto _ : state) {
        computer.read(*receiver, WireRecord::maxRecord, 5, 5, record);
        benchmark::DoNotOptimize(record.payload.data());
    }
    stop = true;
    receiver->shutdown();
    sending.join();
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

// Its floor: the same framed bytes over the same kind of connection, with the same two cipher passes
// done by raw EVP in place, and nothing else.
void rawTcpAndCipher(benchmark::State& state) {
    auto [sender, receiver] = loopbackPair();
    const size_t size = size_t(state.range(0)) + WireRecord::headerSize;
    std::atomic<bool> stop{false};
    std::thread sending([&, connection = sender.get()] {
        RawGcm gcm;
        Bytes frame = randomBytes(4 + size + 16);
        BigEndian::write32(frame.data(), uint32_t(size + 16));
        try {
            while (!stop.load()) {
                gcm.encrypt(frame.data() + 4, size, frame.data() + 4 + size);
                connection->writeAll(frame, 5);
            }
        } catch (const std::exception&) {
        }
    });
    RawGcm gcm;
    Bytes body(size + 16);
    for (auto _ : state) {
        uint8_t length[4];
        receiver->readExact(std::span(length), 5, 5);
        receiver->readExact(std::span(body), 5, 5);
        benchmark::DoNotOptimize(gcm.decrypt(body.data(), size, body.data() + size));
    }
    stop = true;
    receiver->shutdown();
    sending.join();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A 1 MiB access unit of a key frame: parameter sets, then slices of random bytes (start codes in them
// are as rare as in real slice data).
Bytes accessUnit() {
    Bytes au;
    for (const char* set : {"\x67\x64\x00\x28\xac", "\x68\xeb\xe3\xcb"}) {
        au.insert(au.end(), std::begin(AnnexB::startCode), std::end(AnnexB::startCode));
        au.insert(au.end(), set, set + std::strlen(set));
    }
    while (au.size() < size_t(mebibyte)) {
        au.insert(au.end(), std::begin(AnnexB::startCode), std::end(AnnexB::startCode));
        Bytes slice = randomBytes(128 * 1024);
        slice[0] = 0x65;
        append(au, slice);
    }
    au.resize(size_t(mebibyte));
    return au;
}

void toLengthPrefixed(benchmark::State& state) {
    Bytes au = accessUnit();
    for (auto _ : state) {
        Bytes out = AnnexB::toLengthPrefixed(au);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(au.size()));
}

void memcpyOfTheSameBytes(benchmark::State& state) {
    Bytes au = accessUnit();
    for (auto _ : state) {
        Bytes out(au.size());
        std::memcpy(out.data(), au.data(), au.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(au.size()));
}

} // namespace

BENCHMARK(sealOpen)->Arg(frame1080p)->Arg(mebibyte);
BENCHMARK(rawEvp)->Arg(frame1080p)->Arg(mebibyte);
BENCHMARK(sealedStream)->Arg(frame1080p)->Arg(mebibyte)->UseRealTime();
BENCHMARK(rawTcpAndCipher)->Arg(frame1080p)->Arg(mebibyte)->UseRealTime();
BENCHMARK(toLengthPrefixed);
BENCHMARK(memcpyOfTheSameBytes);

namespace {

// The console output, then each protocol figure over its floor.
class RatioReporter : public bench::CountingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        CountingReporter::ReportRuns(runs);
        // The median when there are repetitions, else the one run.
        for (const Run& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                if (run.run_type == Run::RT_Aggregate || !medians_.count(run.run_name.str()))
                    (run.run_type == Run::RT_Aggregate ? medians_ : seconds_)[run.run_name.str()] =
                        run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [name, median] : medians_)
            seconds_[name] = median;
        const std::pair<const char*, const char*> pairs[] = {{"sealOpen", "rawEvp"},
                                                             {"sealedStream", "rawTcpAndCipher"},
                                                             {"toLengthPrefixed", "memcpyOfTheSameBytes"}};
        std::printf(
            "\nratio of time to its floor (1.00 = as fast as the floor; goal for sealOpen: 1.05 at most)\n");
        for (auto [name, floor] : pairs)
            for (const char* suffix : {"/33000", "/1048576", "", "/33000/real_time", "/1048576/real_time"}) {
                auto a = seconds_.find(std::string(name) + suffix),
                     b = seconds_.find(std::string(floor) + suffix);
                if (a != seconds_.end() && b != seconds_.end() && b->second > 0)
                    std::printf("  %-40s %.3f\n", (std::string(name) + suffix).c_str(),
                                a->second / b->second);
            }
        // The goal at both sizes; a size left out of the run (a filter, a failed benchmark) has no sample.
        for (const char* size : {"/33000", "/1048576"}) {
            auto a = seconds_.find(std::string("sealOpen") + size),
                 b = seconds_.find(std::string("rawEvp") + size);
            const bool both = a != seconds_.end() && b != seconds_.end() && b->second > 0;
            goals.report(std::string("sealOpen") + size + " over rawEvp", both ? a->second / b->second : 0,
                         bench::Goals::Direction::atMost, 1.05, "", both ? 1 : 0, 1);
        }
    }

    bench::Goals goals;

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    keepFrameBuffersWarm(); // as every program that moves frames does
    RatioReporter reporter;
    const int status = bench::BenchmarkProgram::run(
        argc, argv, "bench_protocol", "Sealing, streaming and Annex B conversion beside their floors.",
        &reporter);
    if (status != 0 || reporter.measured() == 0) // refused, failed, or only its help shown
        return status;
    return reporter.goals.finish();
}
