// Disk files on Windows: code page 932 paths become UTF-16 and go to the wide calls, so
// the result is the same on every system code page.
#include "platform/file.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/file_fault.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/win32/file_support.h"

namespace platform {
namespace {

// Returns a zero-terminated buffer even when the conversion fails: one zero unit is then the empty
// path. Callers pass data() of the temporary straight into a call, where it lives until the end of
// that full expression.
std::vector<wchar_t> ToWide(const char* path) {
  int n = AnsiToWide(path, -1, nullptr, 0);
  std::vector<wchar_t> wide(n > 0 ? n : 1, L'\0');
  if (n > 0) AnsiToWide(path, -1, reinterpret_cast<char16_t*>(wide.data()), n);
  return wide;
}

using win32::Fault;
using win32::H;
using win32::HostToWide;

// Converts a found name and tells through `exact` whether it survives the round trip. U+AC00 has
// no place in code page 932, so a file named by it comes back as "?", which differs from the
// original and clears `exact`.
std::string ToAnsi(const wchar_t* wide, bool* exact) {
  const char16_t* w = reinterpret_cast<const char16_t*>(wide);
  int n = WideToAnsi(w, -1, nullptr, 0);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  if (n > 0) WideToAnsi(w, -1, &out[0], n);
  // The buffer still holds the terminator, or a single zero after a failed conversion; both are
  // cut off here.
  out.resize(std::strlen(out.c_str()));
  // A name that code page 932 cannot hold comes back as another one.
  std::vector<wchar_t> back = ToWide(out.c_str());
  *exact = std::wcscmp(back.data(), wide) == 0;
  return out;
}

// With `regularOnly` (every path of the library) a handle that is not a disk file (a pipe,
// a console, a device) is refused.
FileHandle OpenWide(const wchar_t* wide, std::uint32_t access, std::uint32_t share,
                    FileCreation creation, bool regularOnly) {
  DWORD desired = 0;
  if (access & kFileAccessRead) desired |= GENERIC_READ;
  if (access & kFileAccessWrite) desired |= GENERIC_WRITE;
  DWORD shareMode = 0;
  if (share & kFileShareRead) shareMode |= FILE_SHARE_READ;
  if (share & kFileShareWrite) shareMode |= FILE_SHARE_WRITE;
  // An armed create fault applies only when the call may make a file, so plain opens never consume
  // it.
  if (creation != FileCreation::kOpenExisting && Fault(FileOperation::kCreate)) return kInvalidFile;
  DWORD disposition = creation == FileCreation::kCreateAlways ? CREATE_ALWAYS
                      : creation == FileCreation::kCreateNew  ? CREATE_NEW
                                                              : OPEN_EXISTING;
  // No dialog asking for a disk: an empty removable drive simply fails the open.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE h =
      CreateFileW(wide, desired, shareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Taken at once, because restoring the error mode or closing the handle may overwrite it. It is
  // set again just before the return.
  DWORD error = GetLastError();
  SetErrorMode(previous);
  // The type can only be asked of an open handle, so a pipe or device is opened first and closed
  // again when it is refused.
  if (h != INVALID_HANDLE_VALUE && regularOnly && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    error = static_cast<DWORD>(kNotARegularFile);
  }
  SetLastError(error);
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

// Fails on a read-only target and on one that another program holds open.
bool ReplaceWide(const wchar_t* from, const wchar_t* to) {
  // The fault sets the last error itself, so callers see it as a failed system move.
  if (Fault(FileOperation::kMove)) return false;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

FileHandle FileOpen(const char* path, std::uint32_t access, std::uint32_t share,
                    FileCreation creation, const DriveMap&) {
  if (!path || !*path) return kInvalidFile;
  // The drive map is ignored on Windows, where the path already names a real drive.
  return OpenWide(ToWide(path).data(), access, share, creation, true);
}

FileHandle FileOpenHostPath(const std::string& utf8Path, std::uint32_t access, std::uint32_t share,
                            FileCreation creation) {
  if (utf8Path.empty()) return kInvalidFile;
  // Host paths come from the user of a tool and may name a pipe or console, hence no regular-file
  // check.
  return OpenWide(HostToWide(utf8Path).data(), access, share, creation, false);
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(H(file));
}

std::uint32_t FileRead(FileHandle file, void* buffer, std::uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  DWORD done = 0;
  // The result is not passed on: a failed read and the end of the file both show as a count below
  // `bytes`, often 0.
  ReadFile(H(file), buffer, bytes, &done, nullptr);
  return done;
}

std::uint32_t FileWrite(FileHandle file, const void* buffer, std::uint32_t bytes) {
  // A write of zero bytes does not ask for a fault, so it cannot use up one armed for real data.
  if (file == kInvalidFile || (bytes && Fault(FileOperation::kWrite))) return 0;
  DWORD done = 0;
  WriteFile(H(file), buffer, bytes, &done, nullptr);
  return done;
}

bool FileGetSize(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER li;
  if (file == kInvalidFile || !GetFileSizeEx(H(file), &li)) return false;
  *size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool FileSeek(FileHandle file, std::int64_t distance, int origin, std::uint64_t* position) {
  // The origins 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END and are passed on
  // unchanged. On a 10-byte file, distance -4 with origin 2 gives position 6.
  if (file == kInvalidFile || origin < 0 || origin > 2) return false;
  LARGE_INTEGER move, at;
  move.QuadPart = distance;
  if (!SetFilePointerEx(H(file), move, &at, static_cast<DWORD>(origin))) return false;
  *position = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

// Cuts or extends the file at its current position, so a FileSeek normally comes first.
bool FileSetEnd(FileHandle file) { return file != kInvalidFile && SetEndOfFile(H(file)); }

FileHandle FileDuplicate(FileHandle file) {
  // The invalid value is also the current process's pseudo handle: never duplicate it.
  if (file == kInvalidFile) return kInvalidFile;
  HANDLE process = GetCurrentProcess();
  HANDLE copy = INVALID_HANDLE_VALUE;
  // The copy has the same access and can be inherited by child processes. Both handles refer to
  // one file object, so they share one position, and each must be closed on its own.
  if (!DuplicateHandle(process, H(file), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return kInvalidFile;
  return reinterpret_cast<FileHandle>(copy);
}

std::string FileFullPath(const char* path) {
  if (!path || !*path) return {};
  std::vector<wchar_t> wide = ToWide(path);
  std::vector<wchar_t> full(MAX_PATH + 1);
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed with it. Hence n >= full.size() means "too small", and 260 units is the
  // longest path that fits the first try.
  DWORD n = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  // The second test catches a result that outgrew even the enlarged buffer, which can happen when
  // the current folder changes between the two calls.
  if (n == 0 || n >= full.size()) return {};
  const char16_t* w = reinterpret_cast<const char16_t*>(full.data());
  // An explicit count leaves the terminator out of the conversion, so `out` needs no trimming.
  int bytes = WideToAnsi(w, static_cast<int>(n), nullptr, 0);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideToAnsi(w, static_cast<int>(n), &out[0], bytes);
  return out;
}

bool DriveExists(char letter, const DriveMap&) {
  wchar_t root[] = L"A:\\";
  // Through unsigned char, since a negative char would be sign-extended: 0x80 would become 0xFF80.
  root[0] = static_cast<wchar_t>(static_cast<unsigned char>(letter));
  UINT type = GetDriveTypeW(root);
  // A removable drive without a disk still has a type and counts as present.
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

bool FileExists(const char* path, const DriveMap&) {
  if (!path || !*path) return false;
  // Folders have attributes too, so this is true for them as well.
  return GetFileAttributesW(ToWide(path).data()) != INVALID_FILE_ATTRIBUTES;
}

bool FileReplace(const char* from, const char* to, const DriveMap&) {
  if (!from || !to || !*from || !*to) return false;
  return ReplaceWide(ToWide(from).data(), ToWide(to).data());
}

bool FileReplaceHostPath(const std::string& utf8From, const std::string& utf8To) {
  if (utf8From.empty() || utf8To.empty()) return false;
  return ReplaceWide(HostToWide(utf8From).data(), HostToWide(utf8To).data());
}

// Copies up to `bytes` bytes from `offset` of one file to the current position of the other and
// returns the number written. The last error tells why a copy is short: 0 means that the source
// ended, another value is the failure.
std::uint64_t FileCopyRange(FileHandle from, std::uint64_t offset, FileHandle to,
                            std::uint64_t bytes) {
  if (from == kInvalidFile || to == kInvalidFile) return 0;
  // A read at an offset moves a synchronous handle's position: it is put back afterwards.
  LARGE_INTEGER zero, kept;
  zero.QuadPart = 0;
  // Moving by zero from the current position only reads the position into `kept`. A handle that
  // cannot seek fails here before anything is copied.
  if (!SetFilePointerEx(H(from), zero, &kept, FILE_CURRENT)) return 0;
  std::vector<char> buffer(1u << 20);
  std::uint64_t done = 0;
  DWORD error = 0;
  while (done < bytes) {
    // At most one buffer of 1 MiB per round: 2.5 MiB take reads of 1 MiB, 1 MiB and 512 KiB.
    DWORD want = static_cast<DWORD>(bytes - done < buffer.size() ? bytes - done : buffer.size());
    OVERLAPPED at = {};
    // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(H(from), buffer.data(), want, &got, &at)) {
      error = GetLastError();
      // A read at an offset past the end fails with this code instead of returning zero bytes; it
      // is the normal end of the source.
      if (error == ERROR_HANDLE_EOF) error = 0;
      break;
    }
    if (got == 0) break;
    // Through FileWrite, so that a write here fails as any other (and a test can make it).
    const DWORD put = FileWrite(to, buffer.data(), got);
    // Counted before the check, so the part of a short write that reached the target is in the
    // result.
    done += put;
    if (put < got) {
      error = GetLastError();
      break;
    }
  }
  SetFilePointerEx(H(from), kept, nullptr, FILE_BEGIN);
  // Last, because restoring the position may itself change the last error.
  SetLastError(error);
  return done;
}

bool FileRemove(const char* path, const DriveMap&) {
  // The path is tested before the fault, so a call with an empty path leaves an armed fault in
  // place.
  return path && *path && !Fault(FileOperation::kRemove) && DeleteFileW(ToWide(path).data()) != 0;
}

bool FileFlush(FileHandle file) {
  return file != kInvalidFile && !Fault(FileOperation::kFlush) && FlushFileBuffers(H(file)) != 0;
}

// Makes no system call: the result depends only on the name and on an armed flush fault.
bool FolderFlush(const char* folder, const DriveMap&) {
  return folder && *folder && !Fault(FileOperation::kFlush);
}

// Flushing a volume needs an administrator's handle to it: files are flushed one by one.
bool VolumeFlushAvailable() { return false; }
bool VolumeFlush(const char*, const DriveMap&) { return false; }

bool FileMoveNew(const char* from, const char* to, const DriveMap&) {
  if (!from || !to || !*from || !*to || Fault(FileOperation::kMove)) return false;
  // Without the replace flag the move fails when the target exists. Without the copy flag a file
  // cannot move to another volume either.
  return MoveFileExW(ToWide(from).data(), ToWide(to).data(), 0) != 0;
}

bool FileMoveOver(const char* from, const char* to, const DriveMap&) {
  if (!from || !to || !*from || !*to || Fault(FileOperation::kMove)) return false;
  std::vector<wchar_t> target = ToWide(to);
  // A read-only original is put back whatever its attribute says.
  DWORD attributes = GetFileAttributesW(target.data());
  // A missing target gives INVALID_FILE_ATTRIBUTES, which has every bit set and would pass the
  // read-only test by itself.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target.data(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // The replacing move refuses a read-only target, so the attribute has to be cleared before this
  // call.
  return MoveFileExW(ToWide(from).data(), target.data(), MOVEFILE_REPLACE_EXISTING) != 0;
}

FileStatus GetFileStatus(const char* path, const DriveMap&) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!path || !*path || !GetFileAttributesExW(ToWide(path).data(), GetFileExInfoStandard, &data)) {
    // Nothing is filled in: the caller gets the defaults of FileStatus.
    return status;
  }
  status.exists = true;
  status.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A reparse point is reported as itself, since the attribute call does not follow it; junctions
  // count as well as symbolic links.
  status.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The high half must be widened before the shift. High 1 and low 5 make 4294967301 bytes.
  status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return status;
}

// Does nothing and reports success on Windows.
bool FileTakeMode(FileHandle, const char*, const DriveMap&) { return true; }

bool ListFolder(const char* folder, std::vector<FolderEntry>* entries, const DriveMap&) {
  // Cleared first, so a refused or failed listing leaves no old entries behind.
  entries->clear();
  if (!folder || !*folder) return false;
  std::string pattern = folder;
  // Either separator is accepted as it stands: "C:\a" and "C:\a\" both become "C:\a\*".
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(ToWide(pattern.c_str()).data(), &data);
  // The root of an empty drive has not even "." to match, so "file not found" means an empty
  // folder, while a missing folder gives "path not found" and fails.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // Every folder but a root lists itself and its parent; a caller that walks down would
    // otherwise never end.
    if (!std::wcscmp(data.cFileName, L".") || !std::wcscmp(data.cFileName, L"..")) continue;
    FolderEntry entry;
    entry.name = ToAnsi(data.cFileName, &entry.exact);
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries->push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool FolderFreeSpace(const char* folder, std::uint64_t* freeBytes, std::uint64_t* volume,
                     const DriveMap&) {
  // The bytes this user may still write, which a quota can make fewer than the free bytes of the
  // disk.
  ULARGE_INTEGER available;
  if (!folder || !*folder ||
      !GetDiskFreeSpaceExW(ToWide(folder).data(), &available, nullptr, nullptr)) {
    return false;
  }
  *freeBytes = available.QuadPart;
  wchar_t root[MAX_PATH + 1];
  DWORD serial = 0;
  // The folder may lie below a mount point, so the volume's root is looked up first. A failure
  // here costs only the serial number, not the free space.
  if (GetVolumePathNameW(ToWide(folder).data(), root, MAX_PATH) &&
      GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    *volume = serial;
  } else {
    *volume = 0;
  }
  return true;
}

// Holds a folder by keeping a hidden file in it open with no sharing. A second caller gets a
// sharing violation and sees `busy`; other failures leave it false. The system deletes the file
// when the handle closes, even if the process dies, so no stale lock stays behind.
FileHandle LockFolder(const char* folder, const char* lockName, bool* busy, const DriveMap&) {
  *busy = false;
  if (!folder || !*folder || !lockName) return kInvalidFile;
  std::string path = folder;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += lockName;
  HANDLE h = CreateFileW(ToWide(path.c_str()).data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *busy = error == ERROR_SHARING_VIOLATION;
    SetLastError(error);
    return kInvalidFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

void UnlockFolder(FileHandle lock) {
  // Closing the handle both gives up the lock and deletes its file.
  if (lock != kInvalidFile) CloseHandle(H(lock));
}

bool RandomBytes(void* bytes, std::size_t count) {
  // A null algorithm handle is only allowed together with this flag. The status 0 means success.
  return BCryptGenRandom(nullptr, static_cast<unsigned char*>(bytes), static_cast<ULONG>(count),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace platform
