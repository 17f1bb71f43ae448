// Many tiny entries: an archive of 1,000 one-byte files written and then verified (every
// entry read to its end, checksums compared), "erisa_code" beside raw in the same run. What
// it shows is the fixed cost of a coded entry: setting up the coder's state for each one.
//
//   small_entries_bench        the archive goes to ESL_BENCH_DIR or the temp folder
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/erisa_archive.h"
#include "bench/bench_support.h"
#include "io/raw_file.h"

namespace {

// The summary that main prints spells this count out as text, so the two have to change together.
constexpr int kEntries = 1000;

// The type number in the name keeps the raw and the coded archive apart, so neither overwrites the
// other when their runs alternate. main builds the same names again to delete them.
std::string ArchivePath(std::uint32_t type) {
  const char* dir = std::getenv("ESL_BENCH_DIR");
  std::filesystem::path base =
      dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  return (base / ("small_entries_bench_" + std::to_string(type) + ".era")).string();
}

// Gives f0000.dat to f0999.dat, nine characters and a terminator, which fit the 16 bytes.
std::string EntryName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04d.dat", i);
  return name;
}

bool Create(std::uint32_t type) {
  ERawFile file;
  if (file.Open(ArchivePath(type).c_str(), ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                               ESLFileObject::modeWrite) != 0)
    return false;
  // The directory with all the names goes to Open first; the entries are then filled one by one,
  // found by name.
  ERISAArchive::EDirectory list;
  for (int i = 0; i < kEntries; ++i) {
    ERISAArchive::EFileInfo info;
    info.SetName(EntryName(i).c_str());
    info.dwEncodeType = type;
    // A constant time keeps the clock out of what is written, so repetitions write the same entry
    // data.
    info.ftFileTime = {0, 0, 12, 1, 1, 1, 2024};
    list.AddEntry(info);
  }
  ERISAArchive archive;
  if (archive.Open(&file, &list) != 0) return false;
  bool ok = true;
  // The first failing step clears ok and ends the loop, but the archive is still closed below
  // before the result is returned.
  for (int i = 0; ok && i < kEntries; ++i) {
    // The content follows from the index, so Verify can work it out again: entry 0 holds 'a',
    // entry 27 holds 'b'.
    const std::uint8_t byte = static_cast<std::uint8_t>('a' + i % 26);
    ok = archive.DescendFile(EntryName(i).c_str()) == 0 && archive.Write(&byte, 1) == 1 &&
         archive.AscendFile() == 0;
  }
  archive.Close();
  return ok;
}

bool Verify(std::uint32_t type) {
  ERawFile file;
  if (file.Open(ArchivePath(type).c_str(), ESLFileObject::modeRead) != 0) return false;
  // Declared after the file, so on each early return the archive is destroyed first, while the
  // file it reads still exists.
  ERISAArchive archive;
  if (archive.Open(&file) != 0) return false;
  for (int i = 0; i < kEntries; ++i) {
    std::uint8_t byte[2];
    if (archive.DescendFile(EntryName(i).c_str(), nullptr, 1) != 0) return false;
    // Asking for two bytes of a one-byte entry makes the read reach the end; a count of exactly 1
    // shows that nothing follows.
    if (archive.Read(byte, 2) != 1 || byte[0] != 'a' + i % 26) return false;
    if (archive.AscendFile() != 0) return false;
  }
  return true;
}

void BM_Create(benchmark::State& state, std::uint32_t type) {
  for (auto _ : state) {
    if (!Create(type)) state.SkipWithError("writing the archive failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_Verify(benchmark::State& state, std::uint32_t type) {
  // Written before the timed loop, so that only reading is measured; an error set here leaves the
  // loop without iterations.
  if (!Create(type)) state.SkipWithError("writing the archive failed");
  for (auto _ : state) {
    if (!Verify(type)) state.SkipWithError("an entry did not read back");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK_CAPTURE(BM_Create, raw, ERISA_ENCODE_RAW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Create, erisa_code, ERISA_ENCODE_ERISA_CODE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Verify, raw, ERISA_ENCODE_RAW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Verify, erisa_code, ERISA_ENCODE_ERISA_CODE)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeInterleaved(argc, argv, "7");
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::MedianReporter reporter([](const bench::MedianReporter::Medians& m) {
    using R = bench::MedianReporter;
    std::printf(
        "\n1,000 one-byte entries, erisa_code / raw (medians): create %.2fx, verify %.2fx\n",
        R::Ratio(m, "BM_Create/erisa_code", "BM_Create/raw"),
        R::Ratio(m, "BM_Verify/erisa_code", "BM_Verify/raw"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // With an error_code, remove does not throw, so an archive that a benchmark filter kept from
  // being written does no harm here.
  for (std::uint32_t type : {ERISA_ENCODE_RAW, ERISA_ENCODE_ERISA_CODE}) {
    std::error_code error;
    std::filesystem::remove(ArchivePath(type), error);
  }
  return 0;
}
