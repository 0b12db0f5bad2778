// Sealing and opening records beside raw OpenSSL AES-128-GCM over the same bytes, and Annex B conversion
// beside memcpy: the protocol should cost little more than the cipher and the copy it cannot avoid.
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/FrameMemory.h"
#include "TavloCore/protocol/AnnexB.h"
#include "TavloCore/protocol/SecureRecords.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

using namespace tavlo;

namespace {

constexpr int64_t frame1080p = 33'000; // one 1080p frame at 8 Mbit/s and 30 fps
constexpr int64_t mebibyte = 1 << 20;

void sealOpen(benchmark::State& state) {
    Bytes token = randomBytes(16), salt = randomBytes(16), nonce = randomBytes(4);
    SecureRecords phone(token, salt, nonce, true), computer(token, salt, nonce, false);
    WireRecord record{WireRecord::frame, 0x09, 0, randomBytes(size_t(state.range(0)))};
    for (auto _ : state) {
        Bytes frame = phone.seal(record);
        WireRecord opened = computer.open(BigEndian::read32(frame.data()), ByteView(frame).subspan(4));
        benchmark::DoNotOptimize(opened.payload.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor: encrypt and decrypt the same plaintext in place with one reused context per direction.
void rawEvp(benchmark::State& state) {
    Bytes key = randomBytes(16), iv = randomBytes(12), aad = randomBytes(4);
    Bytes data = randomBytes(size_t(state.range(0)) + WireRecord::headerSize);
    uint8_t tag[16];
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(enc, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(dec, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(enc, nullptr, &n, aad.data(), 4);
        EVP_EncryptUpdate(enc, data.data(), &n, data.data(), int(data.size()));
        EVP_EncryptFinal_ex(enc, tag, &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(dec, nullptr, &n, aad.data(), 4);
        EVP_DecryptUpdate(dec, data.data(), &n, data.data(), int(data.size()));
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
        benchmark::DoNotOptimize(EVP_DecryptFinal_ex(dec, tag, &n));
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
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
BENCHMARK(toLengthPrefixed);
BENCHMARK(memcpyOfTheSameBytes);

int main(int argc, char** argv) {
    keepFrameBuffersWarm(); // as every program that moves frames does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
