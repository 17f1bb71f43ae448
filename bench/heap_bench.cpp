// The library heap beside the C library's allocator on one mixed workload: many small
// blocks, buffers grown step by step with reallocate, and a few large blocks. Both replay
// the same recorded sequence of operations in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/heap.h"
#include "core/processor.h"

namespace {

enum class Op : std::uint8_t { Allocate, Free, Reallocate };
struct Step {
  Op op;
  std::uint32_t slot;
  std::uint32_t size;
};

// One pass: ~20,000 small blocks with interleaved frees, 200 buffers grown by half again
// each step from 16 bytes to 16 KiB, 16 large blocks of 64 KiB to 1 MiB; all freed at the end.
std::vector<Step> MakeWorkload(std::uint32_t& slots) {
  std::mt19937 rng(12345);
  std::vector<Step> steps;
  std::vector<std::uint32_t> live;
  std::uint32_t next = 0;
  std::vector<std::uint32_t> growing;
  std::vector<std::uint32_t> growingSize;
  for (int i = 0; i < 200; ++i) {
    growing.push_back(next);
    growingSize.push_back(16);
    steps.push_back({Op::Allocate, next++, 16});
  }
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t size = 8 + rng() % 248;
    steps.push_back({Op::Allocate, next, size});
    live.push_back(next++);
    if (rng() % 3 == 0) {  // free a random live small block
      const std::size_t k = rng() % live.size();
      steps.push_back({Op::Free, live[k], 0});
      live[k] = live.back();
      live.pop_back();
    }
    if (i % 25 == 0) {  // grow one buffer
      const std::size_t g = rng() % growing.size();
      if (growingSize[g] < 16384) {
        growingSize[g] += growingSize[g] / 2;
        steps.push_back({Op::Reallocate, growing[g], growingSize[g]});
      }
    }
    if (i % 1250 == 0) {  // a large block that lives for a while
      const std::uint32_t size = 65536u << (rng() % 5);
      steps.push_back({Op::Allocate, next, size});
      live.push_back(next++);
    }
  }
  for (std::uint32_t s : live) steps.push_back({Op::Free, s, 0});
  for (std::uint32_t s : growing) steps.push_back({Op::Free, s, 0});
  slots = next;
  return steps;
}

const std::vector<Step>& Workload(std::uint32_t& slots) {
  static std::uint32_t count = 0;
  static const std::vector<Step> steps = MakeWorkload(count);
  slots = count;
  return steps;
}

template <typename Allocator>
void Replay(benchmark::State& state, Allocator& allocator) {
  std::uint32_t slots = 0;
  const std::vector<Step>& steps = Workload(slots);
  std::vector<void*> pointers(slots, nullptr);
  for (auto _ : state) {
    for (const Step& s : steps) {
      switch (s.op) {
        case Op::Allocate:
          pointers[s.slot] = allocator.Allocate(s.size);
          static_cast<char*>(pointers[s.slot])[0] = 1;
          break;
        case Op::Free: allocator.Free(pointers[s.slot]); break;
        case Op::Reallocate:
          pointers[s.slot] = allocator.Reallocate(pointers[s.slot], s.size);
          static_cast<char*>(pointers[s.slot])[s.size - 1] = 1;
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps.size()));
}

struct LibraryHeap {
  LibraryHeap() : heap(eslHeapCreate(0, 0, 0, nullptr)) {}
  ~LibraryHeap() { eslHeapDestroy(heap); }
  void* Allocate(std::uint32_t n) { return eslHeapAllocate(heap, n, 0); }
  void Free(void* p) { eslHeapFree(heap, p, 0); }
  void* Reallocate(void* p, std::uint32_t n) { return eslHeapReallocate(heap, p, n, 0); }
  HESLHEAP heap;
};

struct CLibrary {
  void* Allocate(std::uint32_t n) { return std::malloc(n); }
  void Free(void* p) { std::free(p); }
  void* Reallocate(void* p, std::uint32_t n) { return std::realloc(p, n); }
};

void BM_MixedWorkload_LibraryHeap(benchmark::State& state) {
  glsEnableProcessorType(0);
  LibraryHeap heap;
  Replay(state, heap);
}

void BM_MixedWorkload_Malloc(benchmark::State& state) {
  CLibrary heap;
  Replay(state, heap);
}

BENCHMARK(BM_MixedWorkload_LibraryHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedWorkload_Malloc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
