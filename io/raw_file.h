// ERawFile: the disk file, a thin layer over the system's file handles. No buffering:
// one system call per transfer or move.
#pragma once
#include <cstdint>

#include "core/string.h"
#include "io/file_object.h"
#include "platform/file.h"

class ERawFile : public ESLFileObject {
  ESL_DECLARE_TYPE_INFO(ERawFile, ESLFileObject)

 public:
  ERawFile() = default;
  ~ERawFile() override;
  ERawFile(const ERawFile&) = delete;
  ERawFile& operator=(const ERawFile&) = delete;

  // Opens a file by a code page 932 path with the open flags (modeCreate creates or
  // truncates; without it the file must exist). Returns 0 when opened, 1 when not. An
  // object that was open is closed first. Folders are never created; a relative path is
  // taken from the process's current folder. A "X:" path on a drive that does not exist
  // (on POSIX: a letter the drive map does not have, see platform/drive_map.h) fails at
  // once. The first form has no drive map; the second opens "X:" paths through `drives`,
  // which copies (Duplicate) and files opened beside this one (OpenRelative) use too, so
  // it must outlive them all.
  int Open(const char* path, std::uint32_t flags);
  int Open(const char* path, std::uint32_t flags, const platform::DriveMap& drives);
  void Close();

  // The absolute path of the last file opened, kept after Close. Windows: as the system
  // expanded it ("C:\dir\a.dat"). POSIX: the drive form for a path on a mapped drive
  // letter, otherwise the absolute host path with "/" separators, in code page 932.
  const EString& GetFullPath() const { return m_fullPath; }
  bool IsOpen() const { return m_handle != platform::kInvalidFile; }
  // The system's handle, for transfers the system makes itself (platform::FileCopyRange).
  platform::FileHandle GetHandle() const { return m_handle; }

  // Opened with modeRead and a path: the copy reopens the file and has its own position,
  // from 0 (it never creates or truncates). Otherwise, or when that fails, the copy holds
  // a duplicate of the handle and shares one position with this object.
  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, int origin) override;
  std::uint32_t GetPosition() override;
  int SetEndOfFile() override;
  std::uint64_t GetLargeLength() override;
  // 0 when the move fails (a negative position, for one); the position then stays.
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
  std::uint64_t GetLargePosition() override;
  // A file named relative to this one's folder: "b.dat" beside it, "\b.dat" from the
  // root of its drive, "D:\b.dat" as it stands. Null when it cannot be opened.
  ESLFileObject* OpenRelative(const char16_t* name, std::uint32_t flags) override;

 private:
  platform::FileHandle m_handle = platform::kInvalidFile;
  const platform::DriveMap* m_drives = &platform::NoDrives();
  EString m_fullPath;
};
