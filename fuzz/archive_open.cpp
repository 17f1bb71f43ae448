// Fuzz target: opens an archive from arbitrary bytes and walks all of it the way readers
// do: directories listed and entered, every file entry opened and read to its end,
// duplicates and relative opens of entries. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdlib>

#include "archive/erisa_archive.h"
#include "core/heap.h"
#include "io/memory_file.h"

namespace {

struct Walk {
  ERISAArchive& archive;
  std::uint64_t budget;  // entries; a sound archive holds at most one per 40 bytes
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(65536);
};

void WalkLevel(Walk& w, int depth) {
  ERISAArchive::EDirectory list;
  w.archive.GetFileEntries(list);
  for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) {
    if (w.budget == 0) return;
    --w.budget;
    const ERISAArchive::EFileName* e = list.GetEntryAt(i);
    const ERISAArchive::EFileInfo* info = e->GetFileInfo();
    if (!info) continue;
    if (info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY) {
      if (depth >= 64) continue;
      // After a failed descent the levels and records may disagree: only closing is safe.
      if (w.archive.DescendDirectory(*e) != 0) return;
      WalkLevel(w, depth + 1);
      w.archive.AscendDirectory();
      continue;
    }
    if (w.archive.DescendFile(*e) != 0) return;
    std::uint64_t total = w.archive.GetLargeLength();
    std::uint64_t done = 0;
    while (done < total) {
      std::uint32_t got = w.archive.Read(w.block.data(), 65536);
      if (got == 0) break;
      done += got;
    }
    w.archive.Seek(-3, ESLFileObject::FromEnd);
    w.archive.Read(w.block.data(), 16);
    if (ESLFileObject* copy = w.archive.Duplicate()) {
      copy->Read(w.block.data(), 100);
      delete copy;
    }
    w.archive.AscendFile();
  }
}

}  // namespace

// The global heap is made once, before the inputs, and released at exit, so that leak
// checking sees only what one input leaves behind.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eslGetGlobalHeap();
  std::atexit([] { eslFreeGlobalHeap(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  EMemoryFile file;
  file.Create(static_cast<std::uint32_t>(size));
  if (size) file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, ESLFileObject::FromBegin);
  ERISAArchive archive;
  if (archive.Open(&file) != 0) return 0;
  if (ESLFileObject* relative = archive.OpenRelative(u"a", ESLFileObject::modeRead)) {
    relative->Read(nullptr, 0);
    delete relative;
  }
  Walk w{archive, size / 40 + 1};
  WalkLevel(w, 0);
  archive.Close();
  return 0;
}
