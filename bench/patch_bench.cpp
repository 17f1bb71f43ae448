// The patch procedure applying a 1 GiB tree of raw entries (16 folders, 1,024 files of
// 64 KiB to 1.9 MiB) from a patcher image over an installed copy of the same size: file by
// file as the patcher does, and all or nothing as erisa patch apply does (staged, flushed,
// journalled, moved), beside `cp -r` of the same tree, in the same run; and what the
// flushes and moves of the staged files cost alone. Run with no arguments for repetitions
// in random order, the ratios of the medians, the peak memory of each side and the peak
// extra disk space (the volume's used space sampled every millisecond: other writers on the
// same volume add noise; a volume of its own, ESL_BENCH_DIR, gives clean figures).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "patch/patch_procedure.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/engine/patch_stager.h"
#include "tools/patchbuild/pe_image.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 16;
constexpr int kFilesPerFolder = 64;
constexpr std::uint64_t kUnit = 64 * 1024;

std::uint64_t FileBytes(int i) {
  return kUnit + static_cast<std::uint64_t>((i * 7919) % 31) * kUnit;
}

// ESL_BENCH_DIR picks the folder; the default is the system's temporary folder.
const fs::path& Root() {
  static const fs::path root = [] {
    const char* dir = std::getenv("ESL_BENCH_DIR");
    return (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / "esl_patch_bench";
  }();
  return root;
}
fs::path Source() { return Root() / "source"; }
fs::path Image() { return Root() / "patch.exe"; }
fs::path PatchTarget() { return Root() / "patched"; }
fs::path CopyTarget() { return Root() / "copied"; }
std::string FolderName(int f) { return "folder" + std::to_string(f); }
std::string FileName(int i) { return "file" + std::to_string(i) + ".bin"; }

std::uint64_t g_totalBytes = 0;

void Fill(std::vector<char>& data, std::uint32_t seed) {
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    std::memcpy(&data[i], &seed, 4);
  }
}

// The source tree on disk, and the same tree as a raw archive inside a patcher image.
bool Prepare() {
  fs::remove_all(Root());
  fs::create_directories(Source());
  ERawFile archiveFile;
  std::string archivePath = (Root() / "archive.bin").string();
  if (archiveFile.Open(archivePath.c_str(), ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                                ESLFileObject::modeWrite) != 0) {
    return false;
  }
  ERISAArchive archive;
  ERISAArchive::EDirectory root;
  for (int f = 0; f < kFolders; ++f) {
    ERISAArchive::EFileInfo info;
    info.SetName(FolderName(f).c_str());
    info.dwAttribute = ERISA_ATTRIBUTE_DIRECTORY;
    root.AddEntry(info);
  }
  if (archive.Open(&archiveFile, &root) != 0) return false;
  std::vector<char> data;
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(Source() / FolderName(f));
    ERISAArchive::EDirectory list;
    for (int k = 0; k < kFilesPerFolder; ++k) {
      ERISAArchive::EFileInfo info;
      info.SetName(FileName(f * kFilesPerFolder + k).c_str());
      list.AddEntry(info);
    }
    if (archive.DescendDirectory(FolderName(f).c_str(), &list) != 0) return false;
    for (int k = 0; k < kFilesPerFolder; ++k) {
      int i = f * kFilesPerFolder + k;
      data.resize(FileBytes(i));
      Fill(data, static_cast<std::uint32_t>(i));
      std::ofstream(Source() / FolderName(f) / FileName(i), std::ios::binary)
          .write(data.data(), static_cast<std::streamsize>(data.size()));
      if (archive.DescendFile(FileName(i).c_str()) != 0) return false;
      for (std::size_t at = 0; at < data.size(); at += 65536) {
        archive.Write(data.data() + at, 65536);
      }
      archive.AscendFile();
      g_totalBytes += data.size();
    }
    archive.AscendDirectory();
  }
  archive.Close();
  archiveFile.Close();

  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  };
  std::vector<std::uint8_t> stub = read(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe");
  std::vector<std::uint8_t> image;
  if (stub.empty() || !patchbuild::EmbedArchive(stub, read(archivePath), image).empty())
    return false;
  fs::remove(archivePath);
  std::ofstream(Image(), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return true;
}

// Peak resident memory of this process since the last reset, in KiB (Linux).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0;
}

// The most space used on the volume of Root() beyond what was used when it started.
class DiskSampler {
 public:
  DiskSampler()
      : m_base(Used()), m_peak(m_base), m_thread([this] {
          while (!m_stop) {
            std::uint64_t u = Used();
            if (u > m_peak) m_peak = u;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~DiskSampler() { Stop(); }
  double Stop() {
    if (!m_stop.exchange(true)) m_thread.join();
    return m_peak > m_base ? (m_peak - m_base) / 1048576.0 : 0;
  }

 private:
  static std::uint64_t Used() {
    struct statvfs v;
    if (statvfs(Root().c_str(), &v) != 0) return 0;
    return static_cast<std::uint64_t>(v.f_blocks - v.f_bfree) * v.f_frsize;
  }
  std::atomic<bool> m_stop{false};
  std::uint64_t m_base;
  std::atomic<std::uint64_t> m_peak;
  std::thread m_thread;
};

// The game as installed: a tree of the same names and sizes, which the patch replaces.
void Installed() {
  if (fs::exists(PatchTarget())) return;
  fs::copy(Source(), PatchTarget(), fs::copy_options::recursive);
  std::system("sync");
}

void Patch(benchmark::State& state, bool allOrNothing, unsigned jobs = 1) {
  double peak = 0, disk = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Installed();
    std::string image = Image().string(), folder = PatchTarget().string();
    PatchOptions options;
    options.imagePath = image.c_str();
    options.installFolder = folder.c_str();
    options.allOrNothing = allOrNothing;
    // -j N as erisa patch apply runs it: the files staged on a pool of threads.
    erisa::ParallelSettings settings;
    settings.jobs = jobs;
    erisa::ParallelStager stager(settings, Image(), Root().string());
    if (jobs > 1) options.stager = &stager;
    ResetPeakMemory();
    DiskSampler sampler;
    state.ResumeTiming();
    CPatchProcedure procedure;
    if (procedure.Run(options).outcome != EPatchOutcome::Applied)
      state.SkipWithError("patch failed");
    state.PauseTiming();
    disk = std::max(disk, sampler.Stop());
    peak = std::max(peak, PeakMemoryKiB());
    state.ResumeTiming();
  }
  state.counters["peak_KiB"] = peak;
  state.counters["peak_disk_MiB"] = disk;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_totalBytes));
}

void PatchProcedure(benchmark::State& state) { Patch(state, false); }
void PatchAllOrNothing(benchmark::State& state) { Patch(state, true); }
void PatchAllOrNothingJobs(benchmark::State& state) {
  unsigned cores = std::thread::hardware_concurrency();
  Patch(state, true, cores ? cores : 1);
}

// What the all-or-nothing run adds to writing the bytes: a flush of every staged file and
// folder, and two moves per replaced file (the original aside, the new one in), over a
// tree whose files were just written.
void FlushesAndMoves(benchmark::State& state) {
  const fs::path tree = Root() / "moves";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tree);
    fs::copy(Source(), tree, fs::copy_options::recursive);  // written, not yet on the disk
    state.ResumeTiming();
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = tree / FolderName(f);
      for (int k = 0; k < kFilesPerFolder; ++k) {
        int fd = ::open((folder / FileName(f * kFilesPerFolder + k)).c_str(), O_RDONLY);
        if (fd >= 0) {
          ::fsync(fd);
          ::close(fd);
        }
      }
      int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      ::fsync(dir);
      for (int k = 0; k < kFilesPerFolder; ++k) {
        const fs::path p = folder / FileName(f * kFilesPerFolder + k);
        fs::path aside = p;
        aside += ".aside";
        fs::rename(p, aside);
        fs::rename(aside, p);
      }
      ::fsync(dir);
      ::close(dir);
    }
  }
  fs::remove_all(tree);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_totalBytes));
}

// `cp -r`, and with `sync` after it: a copy that is on the disk when it ends, as the
// all-or-nothing apply's is (sync writes the whole system's dirty pages: other writers on
// the volume add to it).
void Copy(benchmark::State& state, bool durable) {
  double peak = 0, disk = 0;
  std::string peakFile = (Root() / "cp_peak.txt").string();
  std::string command = "/usr/bin/time -f %M -o '" + peakFile + "' cp -r '" + Source().string() +
                        "' '" + CopyTarget().string() + "'" + (durable ? " && sync" : "");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(CopyTarget());
    DiskSampler sampler;
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    disk = std::max(disk, sampler.Stop());
    std::ifstream in(peakFile);
    double kib = 0;
    in >> kib;
    peak = std::max(peak, kib);
    state.ResumeTiming();
  }
  state.counters["peak_KiB"] = peak;
  state.counters["peak_disk_MiB"] = disk;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_totalBytes));
}

void CopyTree(benchmark::State& state) { Copy(state, false); }
void CopyTreeSync(benchmark::State& state) { Copy(state, true); }

BENCHMARK(PatchAllOrNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FlushesAndMoves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PatchProcedure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PatchAllOrNothingJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CopyTreeSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeInterleaved(argc, argv, "5");
  if (!Prepare()) {
    std::fprintf(stderr, "patch_bench: could not prepare the tree and the image in %s\n",
                 Root().string().c_str());
    return 1;
  }
  bench::MedianReporter reporter([](const bench::MedianReporter::Medians& m) {
    const double mib = g_totalBytes / 1048576.0;
    const int files = kFolders * kFilesPerFolder;
    double r = bench::MedianReporter::Ratio(m, "PatchProcedure", "CopyTree");
    if (r >= 0)
      std::printf("%.0f MiB in %d files: patch procedure (file by file) / cp -r = %.3f\n", mib,
                  files, r);
    r = bench::MedianReporter::Ratio(m, "PatchAllOrNothing", "CopyTree");
    if (r >= 0) std::printf("%.0f MiB in %d files: all or nothing / cp -r = %.3f\n", mib, files, r);
    r = bench::MedianReporter::Ratio(m, "PatchAllOrNothing", "PatchProcedure");
    if (r >= 0)
      std::printf("%.0f MiB in %d files: all or nothing / file by file = %.3f\n", mib, files, r);
    r = bench::MedianReporter::Ratio(m, "PatchAllOrNothing", "CopyTreeSync");
    if (r >= 0)
      std::printf("%.0f MiB in %d files: all or nothing / cp -r && sync = %.3f\n", mib, files, r);
    r = bench::MedianReporter::Ratio(m, "PatchAllOrNothingJobs", "CopyTree");
    if (r >= 0)
      std::printf("%.0f MiB in %d files: all or nothing -j N / cp -r = %.3f\n", mib, files, r);
    r = bench::MedianReporter::Ratio(m, "PatchAllOrNothingJobs", "CopyTreeSync");
    if (r >= 0)
      std::printf("%.0f MiB in %d files: all or nothing -j N / cp -r && sync = %.3f\n", mib, files,
                  r);
    r = bench::MedianReporter::Ratio(m, "FlushesAndMoves", "PatchAllOrNothing");
    if (r >= 0) std::printf("flushes and moves alone / all or nothing = %.3f\n", r);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
