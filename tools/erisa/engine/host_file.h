// HostFile: a library file object over a host file named by std::filesystem path, so the
// tool reaches any path the host can name (the library's own disk file takes code page
// 932 paths only). Unbuffered: every transfer goes to the system, and the first failure
// keeps the system's reason.
#pragma once
#include <cstdint>
#include <filesystem>

#include "io/file_object.h"
#include "platform/file.h"
#include "tools/erisa/engine/positioned_file.h"

namespace erisa {

class HostFile : public PositionedFile {
 public:
  HostFile() = default;
  ~HostFile() override { Close(); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // create: make or truncate the file for reading and writing; else open it to read.
  bool Open(const std::filesystem::path& path, bool create);
  // Makes a new file for reading and writing only where nothing exists at the path, not
  // even a symbolic link, so that nobody can redirect or share it (files of tests; the
  // tool's own new files are platform::ReplacementFile).
  bool CreateNew(const std::filesystem::path& path);
  void Close();
  // Takes over a handle opened for writing (at its start, empty) by whoever made the file;
  // closes it in the end.
  void Adopt(platform::FileHandle handle);
  // Appends `bytes` bytes of `from` at `offset` (platform::FileCopyRange: by the kernel
  // where it can); false, and Failed(), when fewer were written.
  bool CopyFrom(platform::FileHandle from, std::uint64_t offset, std::uint64_t bytes);
  // True once a transfer came out short or a seek failed.
  bool Failed() const { return m_failed; }
  // The system's code for the first failure, the opening included; 0 when none.
  int SystemError() const { return m_error; }
  platform::FileHandle Handle() const { return m_handle; }

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;

 private:
  bool OpenWith(const std::filesystem::path& path, platform::FileCreation creation, bool write);
  void Fail();

  platform::FileHandle m_handle = platform::kInvalidFile;
  std::filesystem::path m_path;
  bool m_failed = false;
  int m_error = 0;
};

}  // namespace erisa
