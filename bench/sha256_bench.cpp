// ESLSha256 against sha256sum, the tool a user would run: the same 512 MiB file hashed by
// both in one run (ours read through ERawFile in 1 MiB blocks), and ours on each of its paths.
// Run with no arguments for repetitions in random order and the ratios of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/processor.h"
#include "core/sha256.h"
#include "io/raw_file.h"

namespace {

constexpr std::uint32_t kBlock = 1024 * 1024;
constexpr std::uint64_t kFileBytes = 512ull * 1024 * 1024;

// ESL_BENCH_DIR picks the folder (a tmpfs such as /dev/shm keeps the disk out of the figures).
const std::string& BenchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("ESL_BENCH_DIR");
    std::filesystem::path folder =
        dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    return (folder / "esl_sha256_bench.dat").string();
  }();
  return path;
}

void HashFile(benchmark::State& state, bool instructions) {
  glsEnableProcessorType(0);
  if (!instructions) glsDisableProcessorType(GLS_PROCESSOR_SHA);
  if (instructions && !ESLSha256::UsesProcessorInstructions()) {
    state.SkipWithError("no SHA instructions on this processor");
    return;
  }
  std::vector<std::uint8_t> buffer(kBlock);
  std::uint8_t digest[ESLSha256::kDigestBytes];
  for (auto _ : state) {
    ERawFile f;
    if (f.Open(BenchPath().c_str(), ESLFileObject::modeRead | ESLFileObject::shareRead) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    ESLSha256 hash;
    while (std::uint32_t got = f.Read(buffer.data(), kBlock)) hash.Update(buffer.data(), got);
    hash.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  glsEnableProcessorType(0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void Sha256Portable(benchmark::State& state) { HashFile(state, false); }
void Sha256Instructions(benchmark::State& state) { HashFile(state, true); }

void Sha256sum(benchmark::State& state) {
  const std::string command = "sha256sum '" + BenchPath() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha256Portable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha256Instructions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeInterleaved(argc, argv, "5");
  if (std::FILE* f = std::fopen(BenchPath().c_str(), "wb")) {
    std::vector<std::uint8_t> block(kBlock);
    for (std::uint64_t i = 0; i < kFileBytes / kBlock; ++i) {
      for (std::uint32_t j = 0; j < kBlock; ++j)
        block[j] = std::uint8_t((i + j) * 2654435761u >> 13);
      std::fwrite(block.data(), 1, kBlock, f);
    }
    std::fclose(f);
  }
  bench::MedianReporter reporter([](const bench::MedianReporter::Medians& m) {
    for (const char* path : {"Sha256Portable", "Sha256Instructions"}) {
      double r = bench::MedianReporter::Ratio(m, path, "Sha256sum");
      if (r >= 0) std::printf("%s / sha256sum = %.3f (time)\n", path, r);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(BenchPath(), ec);
  return 0;
}
