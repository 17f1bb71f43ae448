// Spools: where an entry coded or decoded on one thread waits until the thread writing in
// order takes it. Memory up to a budget shared by all spools, the rest in a temporary file.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/file_object.h"
#include "platform/file.h"
#include "platform/replacement_file.h"
#include "tools/erisa/engine/positioned_file.h"

namespace erisa {

// Bytes of memory that the spools of one command may hold together.
class SpoolBudget {
 public:
  explicit SpoolBudget(std::uint64_t bytes) : m_left(bytes) {}
  bool Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes) { m_left.fetch_add(bytes); }

 private:
  std::atomic<std::uint64_t> m_left;
};

// A file object of its own bytes, readable, writable and seekable anywhere like a disk
// file. Its first bytes live in memory while the budget allows; once it is spent, the rest
// goes to a temporary file made in `folder` (code page 932) with an unguessable name and
// exclusive creation, removed again as soon as the system allows (at once on POSIX).
// One thread uses a spool at a time.
class Spool : public PositionedFile {
 public:
  Spool(SpoolBudget& budget, std::string folder);
  ~Spool() override;

  // Why a transfer fell short (the temporary file could not be made, written or read),
  // or empty.
  const std::string& Error() const { return m_error; }
  bool UsesFile() const { return m_file != platform::kInvalidFile; }

  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;

 private:
  static constexpr std::uint32_t kChunk = 1u << 16;
  std::uint64_t MemoryBytes() const { return std::uint64_t(m_chunks.size()) * kChunk; }
  bool OpenFile();
  bool FileAt(std::uint64_t offset);
  void Fail(const std::string& why);

  SpoolBudget& m_budget;
  std::string m_folder;
  std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;  // bytes [0, MemoryBytes())
  platform::ReplacementFile m_scratch;                    // the bytes after them
  platform::FileHandle m_file = platform::kInvalidFile;   // its handle
  std::uint64_t m_fileOffset = 0;                         // the handle's position
  std::string m_error;
};

// The folder (code page 932) for the temporary files of spools: `preferred` when it has a
// code page 932 form, else the system's folder for temporary files; empty when neither has.
std::string SpoolFolder(const std::string& preferredUtf8);

}  // namespace erisa
