#include "tools/erisa/patch_archive_check.h"

#include <memory>
#include <sstream>
#include <thread>

#include "tools/erisa/archive_tree.h"
#include "tools/erisa/parallel_entries.h"

namespace erisa {

namespace {

struct Reading {
  ArchiveReader& reader;
  Progress& progress;
  EntryDecoders* ahead;  // entries decoded on other threads, taken in the archive's order
  std::string problem;

  bool level(ArchivePath& folder, const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& e : entries) {
      folder.push_back(e.name);
      const std::string shown = "'" + printable(joinPath(folder)) + "'";
      folder.pop_back();
      if (e.folder) {
        if (!e.error.empty()) {
          problem = "folder " + shown + ": " + e.error;
          return false;
        }
        folder.push_back(e.name);
        bool ok = level(folder, e.children);
        folder.pop_back();
        if (!ok) return false;
        continue;
      }
      auto discard = [](const char*, std::uint32_t, std::string&) { return true; };
      std::string why;
      // No password: the patcher has none but the cipher's built-in one.
      if (!(ahead ? ahead->read(reader, folder, e, nullptr, discard, progress, why)
                  : readEntry(reader, folder, e, nullptr, discard, progress, why))) {
        problem = "entry " + shown +
                  " cannot be read without a password, as the patcher reads it: " + why;
        return false;
      }
    }
    return true;
  }
};

}  // namespace

std::string PatchArchiveProblem(const std::string& path) {
  ArchiveReader reader(std::filesystem::u8path(path));
  std::string why;
  if (!reader.open(why)) {
    if (reader.isImage()) return "a Windows program, not an archive (" + why + ")";
    return "not an archive the patcher can read: " + why;
  }
  if (reader.isImage())
    return "a patcher (a program holding a patch), not an archive: give the archive it was built "
           "from";
  std::vector<TreeEntry> root;
  if (!collectTree(reader, root, why)) return "not an archive the patcher can read: " + why;
  std::ostringstream quiet;
  Progress progress(quiet, false, 0);
  // Decoded on every processor, as verify does by default: the first failure in the
  // archive's order is the one named, whatever the number of threads.
  ParallelSettings parallel;
  parallel.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<EntryDecoders> ahead;
  if (parallel.jobs > 1)
    ahead.reset(
        new EntryDecoders(parallel, reader.path(), nullptr, EntryDecoders::plan(root), false, ""));
  Reading reading{reader, progress, ahead.get(), ""};
  ArchivePath folder;
  reading.level(folder, root);
  return reading.problem;
}

}  // namespace erisa
