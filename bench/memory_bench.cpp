// The library's fill and move routines beside the C library's memset and memmove, at
// 64 bytes, 4 KiB and 1 MiB, in the same run, and at 64 MiB, far beyond the caches, where
// the library's streaming stores are meant to pay off.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/processor.h"

namespace {

struct Buffers {
  explicit Buffers(std::size_t n) : source(n + 64, 0x5A), destination(n + 64, 0) {}
  // 16-byte aligned starts, as heap blocks and stream buffers usually are.
  unsigned char* Src() { return Align(source.data()); }
  unsigned char* Dst() { return Align(destination.data()); }
  static unsigned char* Align(unsigned char* p) {
    return reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(p) + 15) &
                                            ~std::uintptr_t{15});
  }
  std::vector<unsigned char> source, destination;
};

void Finish(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Fill_Library(benchmark::State& state) {
  glsEnableProcessorType(0);
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  for (auto _ : state) {
    ESLFillMemory(b.Dst(), 0x33, n);
    benchmark::ClobberMemory();
  }
  Finish(state, n);
}

void BM_Fill_Memset(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  unsigned char* d = b.Dst();
  for (auto _ : state) {
    benchmark::DoNotOptimize(d);
    std::memset(d, 0x33, n);
    benchmark::ClobberMemory();
  }
  Finish(state, n);
}

void BM_Move_Library(benchmark::State& state) {
  glsEnableProcessorType(0);
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  for (auto _ : state) {
    ESLMoveMemory(b.Dst(), b.Src(), n);
    benchmark::ClobberMemory();
  }
  Finish(state, n);
}

void BM_Move_Memmove(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  unsigned char* d = b.Dst();
  unsigned char* s = b.Src();
  for (auto _ : state) {
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(s);
    std::memmove(d, s, n);
    benchmark::ClobberMemory();
  }
  Finish(state, n);
}

BENCHMARK(BM_Fill_Library)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Fill_Memset)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Move_Library)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Move_Memmove)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace

BENCHMARK_MAIN();
