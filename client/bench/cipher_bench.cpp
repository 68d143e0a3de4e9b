// Payload encryption in place over a 32 000-byte payload: single DES, triple
// DES and the byte substitution, beside a plain DES_ncbc_encrypt of the same
// bytes and a memcpy of them. Prints the ratios of the rates at the end. Run
// it from an optimised build without the sanitizers:
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target cipher_bench
//   ./build/release/client/cipher_bench
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/byteswap.h"
#include "client/descrypt.h"
#include "runtime/bench/ratioreporter.h"

namespace {

constexpr int32_t kPayload = 32000;
constexpr int32_t kRoom = 64;  // header room in front of the payload
const uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                          0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const uint8_t kIv[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// A started buffer manager with one buffer of header room + payload + one
// block of padding.
struct Buffers {
  ERRLIB_ErrorStack *stack = nullptr;
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *manager = nullptr;
  BUFMGR_Buf *buf = nullptr;
  bool ok = false;

  Buffers() {
    ok = ERRLIB_ErrorStack_Create(&stack) == 0 && CNTXT_Init(&root, 0, stack) == 0 &&
         BUFMGR_Create(root, &manager, stack) == 0 && BUFMGR_Start(manager, stack) == 0 &&
         BUFMGR_Buf_Alloc(manager, &buf, kRoom + kPayload + DESC_BLOCK_SIZE, stack) == 0;
    if (ok) {
      buf->headerOffset = kRoom;
      for (int32_t i = 0; i < kPayload; i++) buf->data[kRoom + i] = (uint8_t)(i * 7);
      buf->length = kPayload;
    }
  }
  ~Buffers() {
    if (buf != nullptr) BUFMGR_Buf_Free(buf, stack);
    if (manager != nullptr) {
      BUFMGR_Stop(manager, stack);
      BUFMGR_Destroy(manager, stack);
    }
    if (root != nullptr) CNTXT_Exit(root, 1, stack);
    ERRLIB_ErrorStack_Destroy(stack);
  }
};

void finish(benchmark::State &state) { state.SetBytesProcessed(state.iterations() * kPayload); }

void desMode(benchmark::State &state, int32_t mode) {
  Buffers b;
  DES_Context *c = nullptr;
  if (!b.ok || DES_CreateContext(mode, 1, 1, kKey, kIv, &c, b.stack) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    b.buf->length = kPayload;  // the padding block is appended each time
    if (DES_EncryptData(c, b.buf, b.buf, b.stack) != 0) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(b.buf->data);
  }
  DES_DeleteContext(c, b.stack);
  finish(state);
}

void BM_Des(benchmark::State &state) { desMode(state, DESC_MODE_SINGLE); }
void BM_TripleDes(benchmark::State &state) { desMode(state, DESC_MODE_TRIPLE); }

void BM_ByteSwap(benchmark::State &state) {
  Buffers b;
  ByteSwap_Context *c = nullptr;
  if (!b.ok || ByteSwap_CreateContext(kKey, &c, b.stack) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (ByteSwap_EncryptData(c, b.buf, b.buf, b.stack) != 0) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(b.buf->data);
  }
  ByteSwap_DeleteContext(c, b.stack);
  finish(state);
}

// Baselines: the bare libcrypto call over the same bytes, and a copy.
void BM_PlainDesNcbc(benchmark::State &state) {
  std::vector<uint8_t> data(kPayload, 0x5a);
  DES_key_schedule schedule;
  DES_set_key_unchecked((const_DES_cblock *)kKey, &schedule);
  DES_cblock iv;
  memcpy(iv, kIv, sizeof iv);
  for (auto _ : state) {
    DES_ncbc_encrypt(data.data(), data.data(), kPayload, &schedule, &iv, DES_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  finish(state);
}

void BM_PlainMemcpy(benchmark::State &state) {
  std::vector<uint8_t> from(kPayload, 0x5a), to(kPayload);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kPayload);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

BENCHMARK(BM_Des);
BENCHMARK(BM_TripleDes);
BENCHMARK(BM_ByteSwap);
BENCHMARK(BM_PlainDesNcbc);
BENCHMARK(BM_PlainMemcpy);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tarnw_bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char *name, const char *baseline) {
    reporter.printRatio(std::string(name) + " / " + baseline, name, baseline);
  };
  printf("\nratios of the rates:\n");
  ratio("BM_Des", "BM_PlainDesNcbc");
  ratio("BM_TripleDes", "BM_PlainDesNcbc");
  ratio("BM_ByteSwap", "BM_PlainMemcpy");
  benchmark::Shutdown();
  return 0;
}
