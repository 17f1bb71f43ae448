// Disk files by handle: open, transfer, 64-bit seek and size, set end, duplicate, full path.
// Paths are code page 932 byte strings on every target.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drive_map.h"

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
// and "X:" paths go through `drives`; sharing is not enforced, and a file opened with
// neither access is opened for reading. Only a regular file is opened: a FIFO, device or
// socket is refused without waiting on it (POSIX: opened with O_NONBLOCK, then fstat;
// Windows: GetFileType), the system error then kNotARegularFile (platform/system_error.h).
// Returns kInvalidFile on failure.
//
// Every function here that takes library paths takes the drive map last: on POSIX a "X:"
// path opens through it (a letter not in it is a drive that does not exist); on Windows
// the system's drives apply and the map is not consulted.
FileHandle FileOpen(const char* path, std::uint32_t access, std::uint32_t share,
                    FileCreation creation, const DriveMap& drives = NoDrives());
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
// POSIX: a path with a drive letter keeps the drive form ("C:\dir\a.dat", separators
// "\"); any other path becomes the absolute host path with "/" separators ("/home/u/a.dat").
// Both forms collapse "." and ".." without touching the disk.
std::string FileFullPath(const char* path);

// True when the drive letter names a drive that exists and has a root. Windows: the
// system's drive type of "X:\". POSIX: the letter is in `drives`.
bool DriveExists(char letter, const DriveMap& drives = NoDrives());

// Replacing a file whole: a new file is written beside the old one and then moved over it.
// True when a file or folder exists at the path.
bool FileExists(const char* path, const DriveMap& drives = NoDrives());
// Moves the file `from` over `to` (both in one folder) in one step, replacing `to` when it
// exists: readers see the old file or the new one, never a part of either. False, with
// nothing changed, when `to` is read-only (Windows also: held open by another program) or
// the move fails. POSIX: the new file takes over the old one's permission bits.
bool FileReplace(const char* from, const char* to, const DriveMap& drives = NoDrives());
// Deletes a file; false when it cannot.
bool FileRemove(const char* path, const DriveMap& drives = NoDrives());

// Installing files so that a failure or a power cut at any moment can be undone.

// Writes the file's data and size through to the disk (fsync / FlushFileBuffers).
bool FileFlush(FileHandle file);
// Writes a folder's entries (names made, moved or removed in it) through to the disk.
// POSIX: fsync of the folder; Windows: the file system commits them itself, true.
bool FolderFlush(const char* folder, const DriveMap& drives = NoDrives());
// Writes everything written on the volume holding `folder` (data, sizes and names) through
// to the disk in one go, where the system can (POSIX with syncfs: one commit of the file
// system instead of one per file; it also writes what other programs wrote there). Where
// VolumeFlushAvailable() is false (Windows) callers flush each file.
bool VolumeFlushAvailable();
bool VolumeFlush(const char* folder, const DriveMap& drives = NoDrives());
// Moves `from` to `to` in one step, failing with nothing changed when anything exists at
// `to` (POSIX: renameat2 RENAME_NOREPLACE, else a hard link and unlink; Windows: MoveFileEx
// without replacing). Unlike FileReplace it checks nothing of the target's permissions.
bool FileMoveNew(const char* from, const char* to, const DriveMap& drives = NoDrives());
// Moves `from` over `to` whatever `to` is (a file). For putting an original back.
bool FileMoveOver(const char* from, const char* to, const DriveMap& drives = NoDrives());

// What is at a path, without following a final symbolic link.
struct FileStatus {
  bool exists = false;
  bool folder = false;    // a folder, or a link to one
  bool link = false;      // a symbolic link (or Windows reparse point)
  bool readOnly = false;  // POSIX: no write permission bit at all; Windows: the attribute
  std::uint64_t size = 0;
};
FileStatus GetFileStatus(const char* path, const DriveMap& drives = NoDrives());
// Gives the newly made `file` the permission bits of the file at `model` (POSIX; Windows: the
// new file keeps its defaults). True when there was nothing to do.
bool FileTakeMode(FileHandle file, const char* model, const DriveMap& drives = NoDrives());

// The names in a folder, without "." and "..", in code page 932. `exact` is false for a
// host name that code page 932 cannot hold (its `name` is then only an approximation and
// must not be used to open it). False when the folder cannot be read.
struct FolderEntry {
  std::string name;
  bool folder = false;
  bool exact = true;
};
bool ListFolder(const char* folder, std::vector<FolderEntry>* entries,
                const DriveMap& drives = NoDrives());

// The bytes free for this account on the volume holding `folder`, and an id of that volume.
bool FolderFreeSpace(const char* folder, std::uint64_t* freeBytes, std::uint64_t* volume,
                     const DriveMap& drives = NoDrives());

// A lock on a folder held for a whole run, so that a second run on it is refused while the
// first goes on; released by UnlockFolder or when the process ends, however it ends.
// POSIX: flock on the folder itself (nothing is written); Windows: the file
// `lockName` in the folder, opened without sharing and deleted on close. On failure
// kInvalidFile, with `busy` true when another holder has it.
FileHandle LockFolder(const char* folder, const char* lockName, bool* busy,
                      const DriveMap& drives = NoDrives());
void UnlockFolder(FileHandle lock);

// For tests of failure handling, in builds with ESL_FAULT_INJECTION only (the test presets;
// never the shipped programs): the `nth` operation of `kind` from now (1: the next one)
// fails as if the system had refused it with `systemError`; 0 disarms. Counts go on
// whether armed or not, so a test can count a run's operations first.
enum class FileOperation { kCreate, kWrite, kFlush, kMove, kRemove, kCount };
#if ESL_FAULT_INJECTION
void FailFileOperation(FileOperation kind, std::uint64_t nth, int systemError);
std::uint64_t FileOperationCount(FileOperation kind);
#endif

// The tools name host files by UTF-8 paths, which may hold characters that code page 932
// lacks. These take such a path exactly as the system names it (POSIX: as it is, with no
// drive letters and "\" an ordinary character; Windows: converted to UTF-16) and otherwise
// behave as FileOpen and FileReplace, except that FileOpenHostPath opens whatever the path
// names (a tool's operand may be a pipe or a device on purpose).
FileHandle FileOpenHostPath(const std::string& utf8Path, std::uint32_t access, std::uint32_t share,
                            FileCreation creation);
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
// Fills `bytes` from the system's random source; false when it gave fewer.
bool RandomBytes(void* bytes, std::size_t count);

}  // namespace platform
