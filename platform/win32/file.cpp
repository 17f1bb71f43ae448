// Disk files on Windows: code page 932 paths become UTF-16 and go to the wide calls, so
// the result is the same on every system code page.
#include "platform/file.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

std::vector<wchar_t> ToWide(const char* path) {
  int n = AnsiToWide(path, -1, nullptr, 0);
  std::vector<wchar_t> wide(n > 0 ? n : 1, L'\0');
  if (n > 0) AnsiToWide(path, -1, reinterpret_cast<char16_t*>(wide.data()), n);
  return wide;
}

HANDLE H(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileHandle FileOpen(const char* path, std::uint32_t access, std::uint32_t share,
                    FileCreation creation) {
  if (!path || !*path) return kInvalidFile;
  std::vector<wchar_t> wide = ToWide(path);
  DWORD desired = 0;
  if (access & kFileAccessRead) desired |= GENERIC_READ;
  if (access & kFileAccessWrite) desired |= GENERIC_WRITE;
  DWORD shareMode = 0;
  if (share & kFileShareRead) shareMode |= FILE_SHARE_READ;
  if (share & kFileShareWrite) shareMode |= FILE_SHARE_WRITE;
  DWORD disposition = creation == FileCreation::kCreateAlways ? CREATE_ALWAYS
                      : creation == FileCreation::kCreateNew  ? CREATE_NEW
                                                              : OPEN_EXISTING;
  // No dialog asking for a disk: an empty removable drive simply fails the open.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE h = CreateFileW(wide.data(), desired, shareMode, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(previous);
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(H(file));
}

std::uint32_t FileRead(FileHandle file, void* buffer, std::uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  DWORD done = 0;
  ReadFile(H(file), buffer, bytes, &done, nullptr);
  return done;
}

std::uint32_t FileWrite(FileHandle file, const void* buffer, std::uint32_t bytes) {
  if (file == kInvalidFile) return 0;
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
  if (file == kInvalidFile || origin < 0 || origin > 2) return false;
  LARGE_INTEGER move, at;
  move.QuadPart = distance;
  if (!SetFilePointerEx(H(file), move, &at, static_cast<DWORD>(origin))) return false;
  *position = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

bool FileSetEnd(FileHandle file) { return file != kInvalidFile && SetEndOfFile(H(file)); }

FileHandle FileDuplicate(FileHandle file) {
  // The invalid value is also the current process's pseudo handle: never duplicate it.
  if (file == kInvalidFile) return kInvalidFile;
  HANDLE process = GetCurrentProcess();
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(process, H(file), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return kInvalidFile;
  return reinterpret_cast<FileHandle>(copy);
}

std::string FileFullPath(const char* path) {
  if (!path || !*path) return {};
  std::vector<wchar_t> wide = ToWide(path);
  std::vector<wchar_t> full(MAX_PATH + 1);
  DWORD n = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return {};
  const char16_t* w = reinterpret_cast<const char16_t*>(full.data());
  int bytes = WideToAnsi(w, static_cast<int>(n), nullptr, 0);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideToAnsi(w, static_cast<int>(n), &out[0], bytes);
  return out;
}

bool DriveExists(char letter) {
  wchar_t root[] = L"A:\\";
  root[0] = static_cast<wchar_t>(static_cast<unsigned char>(letter));
  UINT type = GetDriveTypeW(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

bool SetDriveMapping(char, const char*) { return false; }

bool FileExists(const char* path) {
  if (!path || !*path) return false;
  return GetFileAttributesW(ToWide(path).data()) != INVALID_FILE_ATTRIBUTES;
}

bool FileReplace(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return false;
  // Fails on a read-only target and on one that another program holds open.
  return MoveFileExW(ToWide(from).data(), ToWide(to).data(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FileRemove(const char* path) {
  return path && *path && DeleteFileW(ToWide(path).data()) != 0;
}

std::string RandomName(std::size_t length) {
  unsigned char bytes[16] = {};
  std::size_t need = length > 32 ? 16 : (length + 1) / 2;
  BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(need), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t i = 0; i < need; ++i) {
    name += kHex[bytes[i] >> 4];
    name += kHex[bytes[i] & 15];
  }
  name.resize(length > 32 ? 32 : length);
  return name;
}

}  // namespace platform
