// Fuzz target: opens an archive from arbitrary bytes and walks all of it the way readers
// do: directories listed and entered, every file entry opened and read to its end,
// duplicates and relative opens of entries. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdlib>

#include "archive/archive_walk.h"
#include "archive/erisa_archive.h"
#include "core/heap.h"
#include "io/memory_file.h"

namespace {

// Folders that cannot be entered, and those too deep, are passed over.
class Walk : public EArchiveVisitor {
 public:
  Walk(ERISAArchive& archive, std::uint64_t budget) : m_archive(archive), m_budget(budget) {}
  EWalkStep OnEnterFolder(const EArchiveWalkEntry&) override { return Spend(); }
  EWalkStep OnUnreadableFolder(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
  EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
  EWalkStep OnFile(const EArchiveWalkEntry& e) override {
    if (Spend() == EWalkStep::kStop) return EWalkStep::kStop;
    if (m_archive.DescendFile(e.name) != 0) return EWalkStep::kContinue;
    std::uint64_t total = m_archive.GetLargeLength();
    std::uint64_t done = 0;
    while (done < total) {
      std::uint32_t got = m_archive.Read(m_block.data(), 65536);
      if (got == 0) break;
      done += got;
    }
    m_archive.Seek(-3, ESLFileObject::FromEnd);
    m_archive.Read(m_block.data(), 16);
    if (ESLFileObject* copy = m_archive.Duplicate()) {
      copy->Read(m_block.data(), 100);
      delete copy;
    }
    m_archive.AscendFile();
    return EWalkStep::kContinue;
  }

 private:
  // Entries; a sound archive holds at most one per 40 bytes.
  EWalkStep Spend() {
    if (m_budget == 0) return EWalkStep::kStop;
    --m_budget;
    return EWalkStep::kContinue;
  }
  ERISAArchive& m_archive;
  std::uint64_t m_budget;
  std::vector<std::uint8_t> m_block = std::vector<std::uint8_t>(65536);
};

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
  Walk walk(archive, size / 40 + 1);
  archive.WalkDirectory(walk, 64);
  archive.Close();
  return 0;
}
