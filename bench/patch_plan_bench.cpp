// Planning an all-or-nothing run over one folder of many files: the leftover sweep (which
// looks for our own temporary files and backups beside each of the patch's files) and the
// plan (each entry found in the folder as Windows finds names), as a dry run makes them,
// for 2,000 to 100,000 small files in the patch and as many installed, with a few
// leftovers among them. Both used to compare every name with every other; the goal is
// 100,000 files in under 1 s. ESL_BENCH_DIR picks the folder (default: the temporary one).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "io/raw_file.h"
#include "patch/patch_procedure.h"
#include "tools/patchbuild/pe_image.h"

namespace {

namespace fs = std::filesystem;

fs::path Root(int files) {
  const char* dir = std::getenv("ESL_BENCH_DIR");
  return (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) /
         ("esl_patch_plan_bench_" + std::to_string(files));
}
std::string FileName(int i) { return "File" + std::to_string(i) + ".dat"; }

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// The patcher image of `files` one-byte files in its root, and the game folder holding each
// of them under another case, plus one leftover temporary in a hundred.
bool Prepare(int files, const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "game");
  const std::string archivePath = (root / "archive.bin").string();
  ERawFile archiveFile;
  if (archiveFile.Open(archivePath.c_str(), ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                                ESLFileObject::modeWrite) != 0) {
    return false;
  }
  ERISAArchive archive;
  ERISAArchive::EDirectory list;
  for (int i = 0; i < files; ++i) {
    ERISAArchive::EFileInfo info;
    info.SetName(FileName(i).c_str());
    list.AddEntry(info);
  }
  if (archive.Open(&archiveFile, &list) != 0) return false;
  for (int i = 0; i < files; ++i) {
    if (archive.DescendFile(FileName(i).c_str()) != 0) return false;
    archive.Write("x", 1);
    archive.AscendFile();
    std::string installed = FileName(i);
    for (char& c : installed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::ofstream(root / "game" / installed) << "old";
    if (i % 100 == 0) std::ofstream(root / "game" / (installed + ".~patch-0123456789abcdef"));
  }
  archive.Close();
  archiveFile.Close();
  std::vector<std::uint8_t> stub = ReadAll(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe");
  std::vector<std::uint8_t> image;
  if (stub.empty() || !patchbuild::EmbedArchive(stub, ReadAll(archivePath), image).empty())
    return false;
  fs::remove(archivePath);
  std::ofstream(root / "patch.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return true;
}

void BM_PlanOneFolder(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path root = Root(files);
  if (!Prepare(files, root)) {
    state.SkipWithError("cannot make the patcher or the game folder");
    return;
  }
  const std::string image = (root / "patch.exe").string();
  const std::string game = (root / "game").string();
  PatchPlanSummary plan;
  for (auto _ : state) {
    PatchFailure failure;
    PatchOptions options;
    options.imagePath = image.c_str();
    options.installFolder = game.c_str();
    options.allOrNothing = true;
    options.dryRun = true;
    options.failure = &failure;
    options.plan = &plan;
    CPatchProcedure procedure;
    if (procedure.Run(options).outcome != EPatchOutcome::Applied) {
      state.SkipWithError("the dry run failed");
      break;
    }
  }
  if (plan.files != static_cast<std::uint64_t>(files) ||
      plan.leftovers != static_cast<std::uint64_t>((files + 99) / 100)) {
    state.SkipWithError("the plan missed files or leftovers");
  }
  state.counters["files"] = files;
  state.counters["files/s"] =
      benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(root);
}
BENCHMARK(BM_PlanOneFolder)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
