// HostFile: a library file object over a host file opened by std::filesystem path, so the
// tool reaches any path the host can name (the library's own disk file takes code page
// 932 paths only).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "io/file_object.h"

namespace erisa {

class HostFile : public ESLFileObject {
 public:
  HostFile() = default;
  ~HostFile() override { close(); }

  // create: make or truncate the file for reading and writing; else open it to read.
  bool open(const std::filesystem::path& path, bool create);
  void close();
  // True once a write came out short or a seek failed.
  bool failed() const { return m_failed; }

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_length); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_position); }
  std::uint64_t GetLargeLength() override { return m_length; }
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
  std::uint64_t GetLargePosition() override { return m_position; }

 private:
  enum class LastOp { kNone, kRead, kWrite };
  void switchTo(LastOp op);

  std::filebuf m_buf;
  std::filesystem::path m_path;
  std::uint64_t m_position = 0;
  std::uint64_t m_length = 0;
  LastOp m_last = LastOp::kNone;
  bool m_failed = false;
};

}  // namespace erisa
