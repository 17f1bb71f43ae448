/*
 * Writes a new file next to its target under a random temporary name, then moves it over the
 * target when the content is complete. Create opens the folder and the temporary file, Commit
 * flushes, closes and moves it, and Discard deletes it as long as m_made is set. Commit and Keep
 * clear that flag once the file must survive the destructor. Failures reach the caller through the
 * thread's last error, so the clean-up steps save and restore it.
 */
#include <windows.h>

#include <vector>

#include "platform/file_fault.h"
#include "platform/replacement_file.h"
#include "platform/win32/file_support.h"

namespace platform {

namespace {

using win32::Fault;
using win32::H;
using win32::HostToWide;

// Closing may overwrite the last error, which a caller may still have to report. Resetting the
// handle makes a second call do nothing.
void CloseKeepingError(FileHandle& handle) {
  if (handle == kInvalidFile) return;
  const DWORD saved = GetLastError();
  CloseHandle(H(handle));
  SetLastError(saved);
  handle = kInvalidFile;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  Discard();
  CloseKeepingError(m_folder);
}

bool ReplacementFile::Create(const std::string& utf8Target, const std::string& suffix,
                             const std::string& mark) {
  Discard();
  CloseKeepingError(m_folder);
  const std::size_t slash = utf8Target.find_last_of("/\\");
  // A target that ends in a separator, such as "out/", names a folder and leaves no file name to
  // build on.
  if (utf8Target.empty() || slash == utf8Target.size() - 1) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // "out/a.bin" gives the folder "out/" and the name "a.bin". Keeping the temporary in the same
  // folder lets the final move be a plain rename, since MoveFileExW is not given leave to copy
  // between volumes.
  const std::string folder = slash == std::string::npos ? "." : utf8Target.substr(0, slash + 1);
  m_target = utf8Target;
  m_targetName = slash == std::string::npos ? utf8Target : utf8Target.substr(slash + 1);
  m_temporaryName = m_targetName + mark + RandomName(16) + suffix;
  m_temporary =
      (slash == std::string::npos ? "" : utf8Target.substr(0, slash + 1)) + m_temporaryName;
  // The folder stays open, and cannot be moved or removed, while the file is made in it.
  HANDLE dir = CreateFileW(HostToWide(folder).data(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  m_folder = reinterpret_cast<FileHandle>(dir);
  m_file = FileOpenHostPath(m_temporary, kFileAccessRead | kFileAccessWrite, 0,
                            FileCreation::kCreateNew);
  if (m_file == kInvalidFile) return false;
  m_made = true;  // only a file made here is ever removed
  return true;
}

void ReplacementFile::Close() { CloseKeepingError(m_file); }

bool ReplacementFile::Commit(bool durable) {
  if (!m_made) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  bool ok = !durable || m_file == kInvalidFile ||
            (!Fault(FileOperation::kFlush) && FlushFileBuffers(H(m_file)));
  Close();
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  // A read-only target (or one another program holds open) makes the move fail.
  if (ok)
    ok = !Fault(FileOperation::kMove) &&
         MoveFileExW(HostToWide(m_temporary).data(), HostToWide(m_target).data(), flags);
  if (!ok) {
    Discard();
    return false;
  }
  m_made = false;
  return true;
}

void ReplacementFile::Keep() {
  Close();
  m_made = false;
}

bool ReplacementFile::Unlink() {
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

void ReplacementFile::Discard() {
  Close();
  if (m_made) {
    const DWORD saved = GetLastError();
    DeleteFileW(HostToWide(m_temporary).data());
    SetLastError(saved);
  }
  m_made = false;
}

}  // namespace platform
