// Disk files by handle: open, transfer, 64-bit seek and size, set end, duplicate, full path.
// Paths are code page 932 byte strings on every target.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// A system file handle (Windows HANDLE, POSIX descriptor) held as an integer.
typedef std::intptr_t FileHandle;
constexpr FileHandle kInvalidFile = -1;

enum : std::uint32_t {
  kFileAccessRead = 0x01,
  kFileAccessWrite = 0x02,
  kFileShareRead = 0x01,
  kFileShareWrite = 0x02,
};

enum class FileCreation {
  kOpenExisting,  // the file must exist
  kCreateAlways,  // create it, or truncate it to 0 bytes
  // Create it only when nothing exists at the path, not even a symbolic link (POSIX:
  // O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW), so that no one can redirect or share
  // the file. The way to make temporary files.
  kCreateNew,
};

// Opens a file. Never creates folders; a folder is not a file. Windows: the path is
// converted to UTF-16 and opened with the wide call, with the system's critical-error
// dialogs suppressed. POSIX: the path is converted to UTF-8, "\" is a separator like "/",
// and "X:" paths go through the drive mapping; sharing is not enforced, and a file opened
// with neither access is opened for reading. Returns kInvalidFile on failure.
FileHandle FileOpen(const char* path, std::uint32_t access, std::uint32_t share,
                    FileCreation creation);
void FileClose(FileHandle file);
// Transfers at the file position; returns the bytes moved (0 on failure).
std::uint32_t FileRead(FileHandle file, void* buffer, std::uint32_t bytes);
std::uint32_t FileWrite(FileHandle file, const void* buffer, std::uint32_t bytes);
bool FileGetSize(FileHandle file, std::uint64_t* size);
// origin 0 begin, 1 current, 2 end. A move to a negative position fails and leaves the
// position where it was.
bool FileSeek(FileHandle file, std::int64_t distance, int origin, std::uint64_t* position);
// Makes the current position the end of the file.
bool FileSetEnd(FileHandle file);
// A second handle to the same open file; both share one file position.
FileHandle FileDuplicate(FileHandle file);

// The absolute form of a path (code page 932), as the system expands it from the current
// folder; "" when it cannot be formed. Windows: the system's own expansion ("C:\dir\a.dat").
// POSIX: a path on a mapped drive letter keeps the drive form ("C:\dir\a.dat", separators
// "\"); any other path becomes the absolute host path with "/" separators ("/home/u/a.dat").
// Both forms collapse "." and ".." without touching the disk.
std::string FileFullPath(const char* path);

// True when the drive letter names a drive that exists and has a root. Windows: the
// system's drive type of "X:\". POSIX: the letter is in the drive mapping.
bool DriveExists(char letter);

// POSIX only: maps a drive letter to a host folder (UTF-8); a null or empty folder removes
// the mapping. A letter not mapped behaves as a drive that does not exist. Set the mapping
// before files are opened through it. On Windows the system's drives apply and this
// returns false.
bool SetDriveMapping(char letter, const char* hostFolder);

// Replacing a file whole: a new file is written beside the old one and then moved over it.
// True when a file or folder exists at the path.
bool FileExists(const char* path);
// Moves the file `from` over `to` (both in one folder) in one step, replacing `to` when it
// exists: readers see the old file or the new one, never a part of either. False, with
// nothing changed, when `to` is read-only (Windows also: held open by another program) or
// the move fails. POSIX: the new file takes over the old one's permission bits.
bool FileReplace(const char* from, const char* to);
// Deletes a file; false when it cannot.
bool FileRemove(const char* path);

// The tools name host files by UTF-8 paths, which may hold characters that code page 932
// lacks. These take such a path exactly as the system names it (POSIX: as it is, with no
// drive letters and "\" an ordinary character; Windows: converted to UTF-16) and otherwise
// behave as FileOpen and FileReplace.
FileHandle FileOpenHostPath(const std::string& utf8Path, std::uint32_t access,
                            std::uint32_t share, FileCreation creation);
bool FileReplaceHostPath(const std::string& utf8From, const std::string& utf8To);

// Copies `bytes` bytes of `from`, starting at its offset `offset`, to `to` at its file
// position, which moves past them; the position of `from` is neither used nor changed.
// Linux: the kernel copies (copy_file_range, which may share the file system's blocks)
// when the two offsets lie alike within a page, where that is the faster way, and reads
// and writes through a buffer otherwise or where it cannot; Windows: reads and writes.
// Returns the bytes copied: fewer when `from` ends first or a transfer fails
// (LastSystemError tells why).
std::uint64_t FileCopyRange(FileHandle from, std::uint64_t offset, FileHandle to,
                            std::uint64_t bytes);

// A name part no one can guess: `length` lower-case hexadecimal digits (at most 32) from
// the system's random source. For temporary files, opened with FileCreation::kCreateNew.
std::string RandomName(std::size_t length = 16);

}  // namespace platform
