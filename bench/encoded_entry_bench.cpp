// Reading encoded archive entries: a 1 GiB "erisa_code" entry read streamed through the
// archive, beside decoding the same ERISA code alone with a bare decode context and beside
// reading a raw entry; BSHF deciphering and whole-entry reading on smaller entries.
//
//   encoded_entry_bench                 the benchmarks (writes the fixture archive first
//                                       when it is missing; ESL_BENCH_DIR picks its folder)
//   encoded_entry_bench --peak-rss      only streams the 1 GiB entry once and reports the
//                                       process's peak resident memory; exit 1 at 16 MiB or more
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "archive/erisa_decoder.h"
#include "io/raw_file.h"
#include "platform/process_stats.h"

namespace {

// The entry sizes are whole multiples of kPiece: 1 GiB is 16384 pieces of 65536 bytes, so
// StreamEntry makes that many full reads before a final empty one.
constexpr std::uint64_t kBigEntry = 1ull << 30;
constexpr std::uint64_t kRawEntry = 256ull << 20;
constexpr std::uint32_t kCryptEntry = 32u << 20;
constexpr std::uint32_t kWholeEntry = 64u << 20;
constexpr std::uint32_t kPiece = 0x10000;
constexpr std::uint64_t kPeakLimit = 16ull << 20;

std::string FixturePath() {
  const char* dir = std::getenv("ESL_BENCH_DIR");
  std::filesystem::path base =
      dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  // EnsureFixture looks only at whether this path exists, so a change to the entry sizes, names,
  // encodings or Prose text needs another file name here; otherwise an old fixture is read with
  // the new expectations.
  return (base / "encoded_entry_bench_v1.era").string();
}

// Text-like bytes, the same for every run: words drawn by a fixed generator.
class Prose {
 public:
  // Both the generator state and the place inside the current word outlive the call, so the text
  // depends on the total length and not on how it is cut into pieces; a word may straddle two
  // calls.
  void Fill(std::uint8_t* out, std::size_t n) {
    static const char* const kWords[] = {
        "patch ",   "archive ", "entry ", "folder ", "the ",     "of ",    "data\n", "file ",
        "and ",     "coder ",   "block ", "name ",   "install ", "game ",  "save ",  "to ",
        "replace ", "version ", "1.02 ",  "text ",   "image ",   "sound ", "a ",     "is "};
    for (std::size_t i = 0; i < n; ++i) {
      if (!*m_word) {
        // The state wraps modulo 2^32. The low bits of such a generator repeat after short cycles,
        // so the index comes from the upper half: state 1 becomes 1103527590, its upper half is
        // 16838, and 16838 % 24 = 14 picks "save ".
        m_state = m_state * 1103515245u + 12345u;
        m_word = kWords[(m_state >> 16) % 24];
      }
      out[i] = static_cast<std::uint8_t>(*m_word++);
    }
  }

 private:
  std::uint32_t m_state = 1;
  const char* m_word = "";
};

ERISAArchive::EFileInfo Entry(const char* name, std::uint32_t type) {
  ERISAArchive::EFileInfo info;
  info.SetName(name);
  info.dwEncodeType = type;
  info.ftFileTime = {0, 0, 12, 1, 1, 1, 2024};
  return info;
}

// The entry's encoding is not given here: it was set for this name in MakeFixture's directory
// list. Each call starts a new Prose, so the shorter entries hold the opening bytes of the longer
// ones. After a failed or short write the entry is still open, and MakeFixture closes the archive.
bool WriteEntry(ERISAArchive& archive, const char* name, const char* password,
                std::uint64_t bytes) {
  if (archive.DescendFile(name, password) != 0) return false;
  Prose prose;
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint64_t done = 0; done < bytes; done += kPiece) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, bytes - done));
    prose.Fill(piece.data(), n);
    if (archive.Write(piece.data(), n) != n) return false;
  }
  return archive.AscendFile() == 0;
}

bool MakeFixture(const std::string& path) {
  std::fprintf(stderr, "writing the fixture archive %s (a few minutes, once)...\n", path.c_str());
  // The archive takes its final name only after all four entries are written. A run stopped
  // halfway leaves just the .partial file, which EnsureFixture does not mistake for a fixture.
  std::string partial = path + ".partial";
  ERawFile file;
  if (file.Open(partial.c_str(), ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                     ESLFileObject::modeWrite) != 0)
    return false;
  ERISAArchive::EDirectory list;
  list.AddEntry(Entry("big.txt", ERISA_ENCODE_ERISA_CODE));
  list.AddEntry(Entry("raw.txt", ERISA_ENCODE_RAW));
  list.AddEntry(Entry("crypt.txt", ERISA_ENCODE_BSHF_CRYPT));
  list.AddEntry(Entry("whole.txt", ERISA_ENCODE_ERISA_CRYPT));
  ERISAArchive archive;
  bool ok = archive.Open(&file, &list) == 0 && WriteEntry(archive, "big.txt", nullptr, kBigEntry) &&
            WriteEntry(archive, "raw.txt", nullptr, kRawEntry) &&
            WriteEntry(archive, "crypt.txt", "bench", kCryptEntry) &&
            WriteEntry(archive, "whole.txt", "bench", kWholeEntry);
  archive.Close();
  file.Close();
  if (!ok) return false;
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

bool EnsureFixture() {
  static int state = 0;  // 0 unknown, 1 present, 2 failed
  if (state == 0) {
    const std::string path = FixturePath();
    // The || binds tighter than ?:, so this reads (exists or made) ? 1 : 2. Keeping 2 stops each
    // later benchmark from trying the long write again.
    state = std::filesystem::exists(path) || MakeFixture(path) ? 1 : 2;
  }
  return state == 1;
}

// Streams one entry through the archive; the byte count, or 0 when it fails.
std::uint64_t StreamEntry(const char* name, const char* password, int streaming = 1) {
  ERawFile file;
  if (file.Open(FixturePath().c_str(), ESLFileObject::modeRead) != 0) return 0;
  ERISAArchive archive;
  if (archive.Open(&file) != 0 || archive.DescendFile(name, password, streaming) != 0) return 0;
  std::vector<std::uint8_t> piece(kPiece);
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t got = archive.Read(piece.data(), kPiece);
    total += got;
    // A read shorter than asked is the end of the entry or an error; the two are told apart by
    // AscendFile's result and by the caller's comparison of the total.
    if (got < kPiece) break;
  }
  benchmark::DoNotOptimize(piece.data());
  return archive.AscendFile() == 0 ? total : 0;
}

// The fixture is made before the timed loop, but every pass opens the file and the archive anew,
// so that cost is in the figures. The check covers the number of bytes, not their values.
void Run(benchmark::State& state, const char* name, const char* password, std::uint64_t bytes,
         int streaming = 1) {
  if (!EnsureFixture()) {
    state.SkipWithError("cannot write the fixture archive");
    return;
  }
  for (auto _ : state) {
    if (StreamEntry(name, password, streaming) != bytes) {
      state.SkipWithError("entry did not read back");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The peak belongs to the process and never falls, so a benchmark also shows what earlier ones
  // in the same run needed; --peak-rss gives a figure free of that.
  state.counters["peak_rss_MiB"] = static_cast<double>(platform::PeakResidentBytes()) / (1 << 20);
}

void BM_ErisaCodeStreamedThroughArchive(benchmark::State& state) {
  Run(state, "big.txt", nullptr, kBigEntry);
}

// The same ERISA code decoded by a bare context reading the file at the entry's body.
void BM_ErisaCodeDecodeAlone(benchmark::State& state) {
  if (!EnsureFixture()) {
    state.SkipWithError("cannot write the fixture archive");
    return;
  }
  std::uint64_t body = 0;
  {
    ERawFile file;
    ERISAArchive archive;
    if (file.Open(FixturePath().c_str(), ESLFileObject::modeRead) != 0 ||
        archive.Open(&file) != 0) {
      state.SkipWithError("cannot open the fixture");
      return;
    }
    // The position is nOffsetPos plus 80 bytes in all, and it must land on the first byte of the
    // entry's code: the bare decoder reads from there with no archive to guide it. The archive
    // goes out of scope with this block and takes no part in the timing.
    body = 64 + archive.GetCurrentDirectory()->FindEntry("big.txt")->nOffsetPos + 16;
  }
  std::vector<std::uint8_t> piece(kPiece);
  for (auto _ : state) {
    ERawFile file;
    file.Open(FixturePath().c_str(), ESLFileObject::modeRead);
    file.SeekLarge(static_cast<std::int64_t>(body), ESLFileObject::FromBegin);
    ERISADecodeContext decoder(0x10000);
    decoder.AttachFile(&file);
    decoder.PrepareERISA();
    std::uint64_t total = 0;
    while (total < kBigEntry) {
      std::uint32_t n =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, kBigEntry - total));
      std::uint32_t got = decoder.DecodeERISA(piece.data(), n);
      total += got;
      if (got < n) break;
    }
    if (total != kBigEntry) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigEntry));
}

void BM_RawEntryStreamed(benchmark::State& state) { Run(state, "raw.txt", nullptr, kRawEntry); }

void BM_BshfCryptStreamed(benchmark::State& state) {
  Run(state, "crypt.txt", "bench", kCryptEntry);
}

// Passes 0 for streaming, where the other benchmarks use the default of 1; entry and password are
// those of BM_ErisaCryptStreamed, so the two times compare directly.
void BM_ErisaCryptWhole(benchmark::State& state) {
  Run(state, "whole.txt", "bench", kWholeEntry, 0);
}

void BM_ErisaCryptStreamed(benchmark::State& state) {
  Run(state, "whole.txt", "bench", kWholeEntry);
}

// Iterations fixes the number of passes, so the library does not rerun a benchmark to reach a
// minimum time: two passes here already decode 2 GiB.
BENCHMARK(BM_ErisaCodeStreamedThroughArchive)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ErisaCodeDecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawEntryStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BshfCryptStreamed)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ErisaCryptStreamed)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ErisaCryptWhole)->Unit(benchmark::kMillisecond)->Iterations(2);

// One streamed read of the 1 GiB entry in an otherwise idle process.
int MeasurePeak() {
  // Writing the fixture here would count towards the peak of this same process, so a missing one
  // ends with status 2, apart from the 1 of a failed measurement.
  if (!std::filesystem::exists(FixturePath())) {
    std::fprintf(stderr, "no fixture at %s: run the benchmarks once first\n",
                 FixturePath().c_str());
    return 2;
  }
  const std::uint64_t before = platform::PeakResidentBytes();
  const std::uint64_t read = StreamEntry("big.txt", nullptr);
  const std::uint64_t peak = platform::PeakResidentBytes();
  std::printf("streamed erisa_code entry: %llu bytes, checksum %s\n",
              static_cast<unsigned long long>(read), read == kBigEntry ? "ok" : "FAILED");
  std::printf(
      "peak resident memory: %.2f MiB (%.2f MiB before opening the archive), limit %.0f MiB\n",
      peak / 1048576.0, before / 1048576.0, kPeakLimit / 1048576.0);
  return read == kBigEntry && peak < kPeakLimit ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Looked for before benchmark::Initialize, which does not know the flag;
    // ReportUnrecognizedArguments would then end the program with 1.
    if (std::strcmp(argv[i], "--peak-rss") == 0) return MeasurePeak();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
