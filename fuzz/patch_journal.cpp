// The journal an interrupted erisa patch apply leaves in a game's folder, read back by the
// next run: any text must be refused or give paths inside the folder, and what is read
// must write back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/heap.h"
#include "patch/patch_journal.h"

// The library's global heap lives for the whole run, as in a program.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eslGetGlobalHeap();
  std::atexit([] { eslFreeGlobalHeap(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const EString location("C:\\Game\\");
  std::vector<PatchChange> changes;
  bool committed = false;
  if (!ParsePatchJournal(location, text, &changes, &committed)) return 0;
  for (const PatchChange& c : changes) {
    if (std::string(c.target).compare(0, 8, "C:\\Game\\") != 0 ||
        std::string(c.target).find("..") != std::string::npos) {
      std::abort();
    }
  }
  if (FormatPatchJournal(location, changes, committed) != text) std::abort();
  return 0;
}
