#include "platform/replacement_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_fault.h"

namespace platform {

namespace {

// A fault armed by a test: errno as the system would have set it.
bool Fault(FileOperation kind) {
  int code = 0;
  if (!InjectedFileFault(kind, &code)) return false;
  errno = code;
  return true;
}

// Closes a descriptor keeping errno, so that the reason of an earlier failure survives.
void CloseKeepingError(FileHandle& fd) {
  if (fd == kInvalidFile) return;
  const int saved = errno;
  ::close(static_cast<int>(fd));
  errno = saved;
  fd = kInvalidFile;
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
  if (utf8Target.empty() || utf8Target.back() == '/') {
    errno = EISDIR;
    return false;
  }
  const std::size_t slash = utf8Target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : utf8Target.substr(0, slash);
  m_target = utf8Target;
  m_targetName = slash == std::string::npos ? utf8Target : utf8Target.substr(slash + 1);
  m_temporaryName = m_targetName + mark + RandomName(16) + suffix;
  m_temporary =
      (slash == std::string::npos ? "" : utf8Target.substr(0, slash + 1)) + m_temporaryName;
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  m_folder = fd;
  if (Fault(FileOperation::kCreate)) return false;
  do {
    fd = ::openat(static_cast<int>(m_folder), m_temporaryName.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  m_file = fd;
  m_made = true;  // only a file made here is ever removed
  return true;
}

void ReplacementFile::Close() { CloseKeepingError(m_file); }

bool ReplacementFile::Commit(bool durable) {
  if (!m_made) {
    errno = EBADF;
    return false;
  }
  const int dir = static_cast<int>(m_folder);
  bool ok = true;
  struct stat st;
  if (::fstatat(dir, m_targetName.c_str(), &st, 0) == 0) {
    // As on Windows, a read-only file is not replaced.
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      ok = false;
    } else {
      ok = ::faccessat(dir, m_targetName.c_str(), W_OK, 0) == 0 &&
           (m_file != kInvalidFile
                ? ::fchmod(static_cast<int>(m_file), st.st_mode & 07777)
                : ::fchmodat(dir, m_temporaryName.c_str(), st.st_mode & 07777, 0)) == 0;
    }
  }
  if (ok && durable && m_file != kInvalidFile)
    ok = !Fault(FileOperation::kFlush) && ::fsync(static_cast<int>(m_file)) == 0;
  Close();
  if (ok)
    ok = !Fault(FileOperation::kMove) &&
         ::renameat(dir, m_temporaryName.c_str(), dir, m_targetName.c_str()) == 0;
  if (!ok) {
    Discard();
    return false;
  }
  m_made = false;
  // Some file systems cannot sync a folder and say so; their entries are then as durable
  // as they can make them.
  if (durable && !Fault(FileOperation::kFlush) && ::fsync(dir) != 0 && errno != EINVAL &&
      errno != ENOTSUP)
    return false;
  return true;
}

void ReplacementFile::Keep() {
  Close();
  m_made = false;
}

bool ReplacementFile::Unlink() {
  if (!m_made || Fault(FileOperation::kRemove) ||
      ::unlinkat(static_cast<int>(m_folder), m_temporaryName.c_str(), 0) != 0)
    return false;
  m_made = false;  // nothing left to remove; the file lives on while it is open
  return true;
}

void ReplacementFile::Discard() {
  Close();
  if (m_made && m_folder != kInvalidFile) {
    const int saved = errno;
    ::unlinkat(static_cast<int>(m_folder), m_temporaryName.c_str(), 0);
    errno = saved;
  }
  m_made = false;
}

}  // namespace platform
