// Reads arbitrary input as an archive and every file entry in it, streamed and whole, with
// and without a password, the way the patcher and the tool do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/archive_walk.h"
#include "archive/erisa_archive.h"
#include "core/heap.h"
#include "io/memory_file.h"

namespace {

constexpr std::uint32_t kMostBytes = 4u << 20;  // per entry: coded input may decode to a lot

// Stops whole-entry decoding once the bound is reached.
class BoundedArchive : public ERISAArchive {
 public:
  int OnProgress(std::uint32_t done, std::uint32_t total) override {
    return done >= kMostBytes ? 7 : 0;
  }
};

void ReadEntry(ERISAArchive& archive, const char* name, const char* password, int streaming) {
  if (archive.DescendFile(name, password, streaming) != 0) return;
  // A raw entry reads to its record's end; an encoded one never past its length.
  const bool encoded = archive.GetOpenEntry()->dwEncodeType != ERISA_ENCODE_RAW;
  static std::uint8_t buffer[65536];
  std::uint64_t total = 0;
  const std::uint64_t length = archive.GetLargeLength();
  while (total < kMostBytes) {
    std::uint32_t got = archive.Read(buffer, sizeof buffer);
    if (got > sizeof buffer) __builtin_trap();
    total += got;
    if (got < sizeof buffer) break;
  }
  if (encoded && total > length) __builtin_trap();
  archive.Seek(0, ESLFileObject::FromBegin);
  archive.AscendFile();
}

// The first 64 entries of each folder, at most 8 folders deep.
class Walk : public EArchiveVisitor {
 public:
  explicit Walk(ERISAArchive& archive) : m_archive(archive) {}
  EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
    return e.index < 64 ? EWalkStep::kContinue : EWalkStep::kSkip;
  }
  EWalkStep OnUnreadableFolder(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
  EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
  EWalkStep OnFile(const EArchiveWalkEntry& e) override {
    if (e.index >= 64) return EWalkStep::kContinue;
    ReadEntry(m_archive, e.name, nullptr, 1);
    ReadEntry(m_archive, e.name, "pw", 0);
    return EWalkStep::kContinue;
  }

 private:
  ERISAArchive& m_archive;
};

}  // namespace

// The global heap lives as long as the process; it is released before the leak check runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EMemoryFile file;
  file.Open(data, static_cast<std::uint32_t>(size));
  BoundedArchive archive;
  if (archive.Open(&file) == 0) {
    Walk walk(archive);
    archive.WalkDirectory(walk, 8);
  }
  archive.Close();
  return 0;
}
