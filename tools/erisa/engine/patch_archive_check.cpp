#include "tools/erisa/engine/patch_archive_check.h"

#include <memory>
#include <sstream>
#include <thread>

#include "platform/text.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/progress.h"

namespace erisa {

namespace {

// Why Windows cannot make a file or folder of this name (code page 932), or "". The
// archive's own name rule has already refused separators, colons and control characters.
std::string WindowsNameProblem(const std::string& name) {
  std::string last;
  for (std::size_t at = 0; at < name.size();) {
    const platform::AnsiChar c = platform::NextAnsiChar(name.c_str() + at, name.size() - at);
    last = name.substr(at, c.length);
    if (c.length == 1 && std::string("<>\"|?*").find(name[at]) != std::string::npos)
      return "'" + last + "' is not allowed in names";
    at += c.length;
  }
  if (last == "." || last == " ") return "a name cannot end in '" + last + "'";
  // A device's name, with or without an extension, opens the device instead of a file.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool numbered = base.size() == 4 &&
                        (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                        base[3] >= '1' && base[3] <= '9';
  if (numbered || base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
    return "'" + base + "' names a device";
  return "";
}

struct Reading {
  ArchiveReader& reader;
  Progress& progress;
  EntryDecoders* ahead;  // entries decoded on other threads, taken in the archive's order
  std::string problem;

  bool Level(ArchivePath& folder, const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& e : entries) {
      folder.push_back(e.name);
      const std::string shown = "'" + Printable(JoinPath(folder)) + "'";
      folder.pop_back();
      // The patcher would fail at it on Windows, after copying what came before.
      if (std::string why = WindowsNameProblem(e.name); !why.empty()) {
        problem = (e.folder ? "folder " : "entry ") + shown + ": Windows cannot create it: " + why;
        return false;
      }
      if (e.folder) {
        if (!e.error.empty()) {
          problem = "folder " + shown + ": " + e.error;
          return false;
        }
        folder.push_back(e.name);
        bool ok = Level(folder, e.children);
        folder.pop_back();
        if (!ok) return false;
        continue;
      }
      auto discard = [](const char*, std::uint32_t, std::string&) { return true; };
      std::string why;
      // No password: the patcher has none but the cipher's built-in one.
      if (!(ahead ? ahead->Read(reader, folder, e, nullptr, discard, progress, why)
                  : ReadEntry(reader, folder, e, nullptr, discard, progress, why))) {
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
  if (!reader.Open(why)) {
    if (reader.IsImage()) return "a Windows program, not an archive (" + why + ")";
    return "not an archive the patcher can read: " + why;
  }
  if (reader.IsImage())
    return "a patcher (a program holding a patch), not an archive: give the archive it was built "
           "from";
  std::vector<TreeEntry> root;
  if (!CollectTree(reader, root, why)) return "not an archive the patcher can read: " + why;
  std::ostringstream quiet;
  Progress progress(quiet, false, 0);
  // Decoded on every processor, as verify does by default: the first failure in the
  // archive's order is the one named, whatever the number of threads.
  ParallelSettings parallel;
  parallel.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<EntryDecoders> ahead;
  if (parallel.jobs > 1)
    ahead.reset(
        new EntryDecoders(parallel, reader.Path(), nullptr, EntryDecoders::Plan(root), false, ""));
  Reading reading{reader, progress, ahead.get(), ""};
  ArchivePath folder;
  reading.Level(folder, root);
  return reading.problem;
}

}  // namespace erisa
