// ERawFile against unbuffered C stdio, the plain alternative: a 256 MiB file written and
// read in 64 KiB blocks, both in the same run on the same file. Run with no arguments for
// repetitions in random order and the ratio of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "io/raw_file.h"

namespace {

constexpr std::uint32_t kBlock = 64 * 1024;
constexpr std::uint64_t kFileBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kBlocks = kFileBytes / kBlock;

// ESL_BENCH_DIR picks the folder (a tmpfs such as /dev/shm takes disk write-back out of
// the figures); the default is the system's temporary folder.
const std::string& BenchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("ESL_BENCH_DIR");
    std::filesystem::path folder =
        dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    return (folder / "esl_raw_file_bench.dat").string();
  }();
  return path;
}

std::vector<char>& Block() {
  static std::vector<char> block = [] {
    std::vector<char> b(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>(i * 31 + 7);
    return b;
  }();
  return block;
}

void WriteRawFile(benchmark::State& state) {
  for (auto _ : state) {
    ERawFile f;
    if (f.Open(BenchPath().c_str(), ESLFileObject::modeCreate | ESLFileObject::modeWrite) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
      if (f.Write(Block().data(), kBlock) != kBlock) state.SkipWithError("short write");
    }
    f.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void WriteStdio(benchmark::State& state) {
  for (auto _ : state) {
    std::FILE* f = std::fopen(BenchPath().c_str(), "wb");
    if (!f) {
      state.SkipWithError("open failed");
      return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);  // one system write per call, like ERawFile
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
      if (std::fwrite(Block().data(), 1, kBlock, f) != kBlock) state.SkipWithError("short write");
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void ReadRawFile(benchmark::State& state) {
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    ERawFile f;
    if (f.Open(BenchPath().c_str(), ESLFileObject::modeRead | ESLFileObject::shareRead) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    std::uint64_t total = 0;
    while (std::uint32_t got = f.Read(buffer.data(), kBlock)) total += got;
    if (total != kFileBytes) state.SkipWithError("short file");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void ReadStdio(benchmark::State& state) {
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    std::FILE* f = std::fopen(BenchPath().c_str(), "rb");
    if (!f) {
      state.SkipWithError("open failed");
      return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::uint64_t total = 0;
    while (std::size_t got = std::fread(buffer.data(), 1, kBlock, f)) total += got;
    std::fclose(f);
    if (total != kFileBytes) state.SkipWithError("short file");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(WriteStdio)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadStdio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeInterleaved(argc, argv, "9");
  // The file exists before the first read, whatever order the repetitions run in.
  if (std::FILE* f = std::fopen(BenchPath().c_str(), "wb")) {
    for (std::uint64_t i = 0; i < kBlocks; ++i) std::fwrite(Block().data(), 1, kBlock, f);
    std::fclose(f);
  }
  // After the usual table: the time of each ERawFile run over its stdio twin.
  bench::MedianReporter reporter([](const bench::MedianReporter::Medians& m) {
    for (const char* op : {"Write", "Read"}) {
      double r =
          bench::MedianReporter::Ratio(m, std::string(op) + "RawFile", std::string(op) + "Stdio");
      if (r >= 0) std::printf("%s: ERawFile / stdio = %.3f\n", op, r);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(BenchPath(), ec);
  return 0;
}
