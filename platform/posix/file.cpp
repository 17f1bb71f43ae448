// Disk files on POSIX. Library paths are code page 932 with "\" or "/" separators and
// optional drive letters; they become UTF-8 host paths here, drives through the caller's map.
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "platform/file_fault.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace platform {
namespace {

bool HasDrive(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

// The UTF-8 host path of a library path; false (ENOENT) for a drive `drives` does not have.
bool ToHostPath(const char* path, const DriveMap& drives, std::string* host) {
  if (drives.HostPath(AnsiToUtf8(path), host)) return true;
  errno = ENOENT;
  return false;
}

// Splits a code page 932 path at "\" and "/" (never at a second byte of a double-byte
// character) and applies "." and ".." to the components collected so far.
void AddComponents(const std::string& path, std::vector<std::string>* parts) {
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    part.clear();
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsAnsiLeadByte(c) && i + 1 < path.size()) {
      part += path[i];
      part += path[++i];
    } else if (c == '\\' || c == '/') {
      flush();
    } else {
      part += path[i];
    }
  }
  flush();
}

bool EndsWithSeparator(const std::string& path) {
  if (path.empty()) return false;
  char last = path.back();
  if (last != '\\' && last != '/') return false;
  // A trailing 0x5C may be the second byte of a double-byte character.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (IsAnsiLeadByte(static_cast<unsigned char>(path[i]))) {
      if (++i == path.size() - 1) return false;
    }
  }
  return true;
}

std::string Join(const std::string& root, const std::vector<std::string>& parts, char sep,
                 bool trailing) {
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += sep;
  return out;
}

// A fault armed by a test: errno as the system would have set it.
bool Fault(FileOperation kind) {
  int code = 0;
  if (!InjectedFileFault(kind, &code)) return false;
  errno = code;
  return true;
}

// Opens a host path. With `regularOnly` (every path of the library) nothing but a regular
// file is opened: the open does not wait (a FIFO without a writer would block it forever,
// and a signal could not end the wait), and a FIFO, device or socket found is refused.
FileHandle OpenHost(const std::string& host, std::uint32_t access, FileCreation creation,
                    bool regularOnly) {
  if (host.empty()) return kInvalidFile;
  if (creation != FileCreation::kOpenExisting && Fault(FileOperation::kCreate)) return kInvalidFile;
  int flags = O_CLOEXEC;
  bool read = access & kFileAccessRead, write = access & kFileAccessWrite;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (creation == FileCreation::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (creation == FileCreation::kCreateNew) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (regularOnly) flags |= O_NONBLOCK;
  int fd;
  do {
    fd = ::open(host.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Writing to a FIFO that no one reads fails before any check could see it.
    if (regularOnly && errno == ENXIO) errno = kNotARegularFile;
    return kInvalidFile;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidFile;
  }
  if (regularOnly && !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = kNotARegularFile;
    return kInvalidFile;
  }
  // A regular file never waits; the flag goes so that the handle behaves as any other.
  if (regularOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileHandle FileOpen(const char* path, std::uint32_t access, std::uint32_t share,
                    FileCreation creation, const DriveMap& drives) {
  if (!path || !*path) return kInvalidFile;
  std::string host;
  if (!ToHostPath(path, drives, &host)) return kInvalidFile;
  return OpenHost(host, access, creation, true);
}

FileHandle FileOpenHostPath(const std::string& host, std::uint32_t access, std::uint32_t,
                            FileCreation creation) {
  return OpenHost(host, access, creation, false);
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) ::close(static_cast<int>(file));
}

std::uint32_t FileRead(FileHandle file, void* buffer, std::uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  // A regular file reads short only at its end or on a signal; keep going so that the
  // count means what it does on Windows.
  std::uint32_t done = 0;
  while (done < bytes) {
    ssize_t got = ::read(static_cast<int>(file), static_cast<char*>(buffer) + done, bytes - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

std::uint32_t FileWrite(FileHandle file, const void* buffer, std::uint32_t bytes) {
  if (file == kInvalidFile || (bytes && Fault(FileOperation::kWrite))) return 0;
  std::uint32_t done = 0;
  while (done < bytes) {
    ssize_t put =
        ::write(static_cast<int>(file), static_cast<const char*>(buffer) + done, bytes - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::uint32_t>(put);
  }
  return done;
}

bool FileGetSize(FileHandle file, std::uint64_t* size) {
  struct stat st;
  if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool FileSeek(FileHandle file, std::int64_t distance, int origin, std::uint64_t* position) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (file == kInvalidFile || origin < 0 || origin > 2) return false;
  off_t at = ::lseek(static_cast<int>(file), static_cast<off_t>(distance), kWhence[origin]);
  if (at < 0) return false;
  *position = static_cast<std::uint64_t>(at);
  return true;
}

bool FileSetEnd(FileHandle file) {
  if (file == kInvalidFile) return false;
  off_t at = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  return at >= 0 && ::ftruncate(static_cast<int>(file), at) == 0;
}

FileHandle FileDuplicate(FileHandle file) {
  if (file == kInvalidFile) return kInvalidFile;
  // A duplicated descriptor shares the open file description, and with it the offset.
  int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kInvalidFile : fd;
}

std::string FileFullPath(const char* path) {
  if (!path || !*path) return {};
  std::string p(path);
  std::vector<std::string> parts;
  bool trailing = EndsWithSeparator(p);
  if (HasDrive(p)) {
    AddComponents(p.substr(2), &parts);
    return Join(std::string(1, p[0]) + ":\\", parts, '\\', trailing);
  }
  if (p[0] != '\\' && p[0] != '/') {
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return {};
      cwd.resize(cwd.size() * 2);
    }
    // A folder whose name the library cannot hold exactly is no base for a path.
    std::optional<std::string> base = Utf8ToAnsi(cwd.data(), Utf8Policy::kRefuse);
    if (!base) return {};
    AddComponents(*base, &parts);
  }
  AddComponents(p, &parts);
  return Join("/", parts, '/', trailing);
}

bool DriveExists(char letter, const DriveMap& drives) { return drives.Has(letter); }

bool FileExists(const char* path, const DriveMap& drives) {
  std::string host;
  struct stat st;
  return path && *path && ToHostPath(path, drives, &host) && ::stat(host.c_str(), &st) == 0;
}

bool FileReplace(const char* from, const char* to, const DriveMap& drives) {
  std::string hostFrom, hostTo;
  if (!from || !to || !*from || !*to || !ToHostPath(from, drives, &hostFrom) ||
      !ToHostPath(to, drives, &hostTo)) {
    return false;
  }
  return FileReplaceHostPath(hostFrom, hostTo);
}

bool FileReplaceHostPath(const std::string& hostFrom, const std::string& hostTo) {
  if (hostFrom.empty() || hostTo.empty()) return false;
  if (Fault(FileOperation::kMove)) return false;
  struct stat st;
  if (::stat(hostTo.c_str(), &st) == 0) {
    // As on Windows, a read-only file is not replaced.
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (::access(hostTo.c_str(), W_OK) != 0) return false;
    if (::chmod(hostFrom.c_str(), st.st_mode & 07777) != 0) return false;
  }
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0;
}

bool FileRemove(const char* path, const DriveMap& drives) {
  std::string host;
  return path && *path && ToHostPath(path, drives, &host) && !Fault(FileOperation::kRemove) &&
         ::unlink(host.c_str()) == 0;
}

bool FileFlush(FileHandle file) {
  if (file == kInvalidFile || Fault(FileOperation::kFlush)) return false;
  return ::fsync(static_cast<int>(file)) == 0;
}

bool FolderFlush(const char* folder, const DriveMap& drives) {
  std::string host;
  if (!folder || !*folder || !ToHostPath(folder, drives, &host) || Fault(FileOperation::kFlush))
    return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder and say so; their entries are then as durable
  // as they can make them.
  bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool VolumeFlushAvailable() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

bool VolumeFlush(const char* folder, const DriveMap& drives) {
#ifdef __linux__
  std::string host;
  if (!folder || !*folder || !ToHostPath(folder, drives, &host) || Fault(FileOperation::kFlush))
    return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Since Linux 5.8 syncfs reports a failed write-back of any file of the volume.
  bool ok = ::syncfs(fd) == 0;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
#else
  (void)folder;
  (void)drives;
  return false;
#endif
}

bool FileMoveNew(const char* from, const char* to, const DriveMap& drives) {
  std::string hostFrom, hostTo;
  if (!from || !to || !*from || !*to || !ToHostPath(from, drives, &hostFrom) ||
      !ToHostPath(to, drives, &hostTo)) {
    return false;
  }
  if (Fault(FileOperation::kMove)) return false;
  if (::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the flag: a second name, then the first one removed.
  if (::link(hostFrom.c_str(), hostTo.c_str()) != 0) return false;
  ::unlink(hostFrom.c_str());
  return true;
}

bool FileMoveOver(const char* from, const char* to, const DriveMap& drives) {
  std::string hostFrom, hostTo;
  if (!from || !to || !*from || !*to || !ToHostPath(from, drives, &hostFrom) ||
      !ToHostPath(to, drives, &hostTo)) {
    return false;
  }
  if (Fault(FileOperation::kMove)) return false;
  return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0;
}

FileStatus GetFileStatus(const char* path, const DriveMap& drives) {
  FileStatus status;
  std::string host;
  struct stat st;
  if (!path || !*path || !ToHostPath(path, drives, &host) || ::lstat(host.c_str(), &st) != 0)
    return status;
  status.exists = true;
  status.link = S_ISLNK(st.st_mode);
  if (status.link && ::stat(host.c_str(), &st) != 0) return status;  // a dangling link
  status.folder = S_ISDIR(st.st_mode);
  status.readOnly = (st.st_mode & 0222) == 0;
  status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

bool FileTakeMode(FileHandle file, const char* model, const DriveMap& drives) {
  std::string host;
  struct stat st;
  if (file == kInvalidFile || !model || !ToHostPath(model, drives, &host) ||
      ::stat(host.c_str(), &st) != 0)
    return true;
  return ::fchmod(static_cast<int>(file), st.st_mode & 07777) == 0;
}

bool ListFolder(const char* folder, std::vector<FolderEntry>* entries, const DriveMap& drives) {
  std::string host;
  entries->clear();
  if (!folder || !*folder || !ToHostPath(folder, drives, &host)) return false;
  if (host.empty()) host = "/";
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return false;
  int fd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    // Shown only: a name that does not convert exactly is never used to open the file.
    entry.name = *Utf8ToAnsi(name, Utf8Policy::kReplace);
    entry.exact = !entry.name.empty() && AnsiToUtf8(entry.name) == name;
    // The listing's own type spares a stat per name; a link (a link to a folder counts as
    // one) and a file system that gives no type are asked.
    if (e->d_type == DT_DIR) {
      entry.folder = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      entry.folder = ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool FolderFreeSpace(const char* folder, std::uint64_t* freeBytes, std::uint64_t* volume,
                     const DriveMap& drives) {
  std::string host;
  struct statvfs vfs;
  struct stat st;
  if (!folder || !*folder || !ToHostPath(folder, drives, &host) ||
      ::statvfs(host.c_str(), &vfs) != 0 || ::stat(host.c_str(), &st) != 0) {
    return false;
  }
  *freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *volume = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

FileHandle LockFolder(const char* folder, const char*, bool* busy, const DriveMap& drives) {
  *busy = false;
  std::string host;
  if (!folder || !*folder || !ToHostPath(folder, drives, &host)) return kInvalidFile;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kInvalidFile;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int saved = errno;
    *busy = saved == EWOULDBLOCK;
    ::close(fd);
    errno = saved;
    return kInvalidFile;
  }
  return fd;
}

void UnlockFolder(FileHandle lock) {
  if (lock != kInvalidFile) ::close(static_cast<int>(lock));
}

std::uint64_t FileCopyRange(FileHandle from, std::uint64_t offset, FileHandle to,
                            std::uint64_t bytes) {
  if (from == kInvalidFile || to == kInvalidFile) return 0;
  const int in = static_cast<int>(from), out = static_cast<int>(to);
  // The kernel copies whole pages only when both sides lie alike within a page; otherwise
  // it splits every page in two and loses to reads and writes through a buffer (ext4, page
  // cache warm, 1 GB: 0.54 s against 0.40 s; alike, 0.35 s).
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const off_t at = ::lseek(out, 0, SEEK_CUR);
  bool kernel = at >= 0 && page && offset % page == static_cast<std::uint64_t>(at) % page;
  std::uint64_t done = 0;
  std::vector<char> buffer;
  while (done < bytes) {
    const std::uint64_t left = bytes - done;
    if (kernel) {
      loff_t source = static_cast<loff_t>(offset + done);
      ssize_t n =
          ::copy_file_range(in, &source, out, nullptr,
                            static_cast<std::size_t>(left < (1u << 30) ? left : (1u << 30)), 0);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;  // the end of `from`
      if (errno == EINTR) continue;
      // Files the kernel cannot copy between (other file systems, special files): copy
      // through memory instead.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != ETXTBSY && errno != EPERM)
        break;
      kernel = false;
    }
    if (buffer.empty()) buffer.resize(256u << 10);
    ssize_t got = ::pread(in, buffer.data(), left < buffer.size() ? left : buffer.size(),
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::uint32_t put = FileWrite(to, buffer.data(), static_cast<std::uint32_t>(got));
    done += put;
    if (put < static_cast<std::uint64_t>(got)) break;
  }
  return done;
}

bool RandomBytes(void* bytes, std::size_t count) {
  auto* out = static_cast<unsigned char*>(bytes);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(out + got, count - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      return false;
  }
  return true;
}

}  // namespace platform
