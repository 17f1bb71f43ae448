/*
 * Passes file operations straight to the platform layer on one handle, with the object's lock held
 * during reads, writes and moves. A successful Open records the handle, the flags and the absolute
 * path; Duplicate and OpenRelative later work from that path and the drive map. The 32-bit length,
 * seek and position calls narrow the results of the 64-bit ones.
 */
#include "io/raw_file.h"

#include "core/wide_string.h"

ESL_IMPLEMENT_TYPE_INFO(ERawFile, "ERawFile")

namespace {

std::uint32_t AccessOf(std::uint32_t flags) {
  std::uint32_t access = 0;
  if (flags & ESLFileObject::modeRead) access |= platform::kFileAccessRead;
  if (flags & ESLFileObject::modeWrite) access |= platform::kFileAccessWrite;
  return access;
}

std::uint32_t ShareOf(std::uint32_t flags) {
  std::uint32_t share = 0;
  if (flags & ESLFileObject::shareRead) share |= platform::kFileShareRead;
  if (flags & ESLFileObject::shareWrite) share |= platform::kFileShareWrite;
  return share;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True when a ":" comes before the first separator: the text starts with a drive.
std::uint32_t DrivePrefixLength(const char16_t* text, std::uint32_t length) {
  // Gives the length of the prefix, colon included: "D:\b.dat" gives 2, while "\a:b" gives 0
  // because its separator comes first.
  for (std::uint32_t i = 0; i < length; ++i) {
    if (IsSeparator(text[i])) return 0;
    if (text[i] == u':') return i + 1;
  }
  return 0;
}

}  // namespace

ERawFile::~ERawFile() { Close(); }

int ERawFile::Open(const char* path, std::uint32_t flags) {
  return Open(path, flags, platform::NoDrives());
}

int ERawFile::Open(const char* path, std::uint32_t flags, const platform::DriveMap& drives) {
  Close();
  m_drives = &drives;
  platform::FileCreation creation = (flags & modeCreate) ? platform::FileCreation::kCreateAlways
                                                         : platform::FileCreation::kOpenExisting;
  if (!path || !*path) return 1;
  // A drive without a root is refused before the system could ask for a disk.
  if (path[1] == ':' && !platform::DriveExists(path[0], drives)) return 1;
  platform::FileHandle handle =
      platform::FileOpen(path, AccessOf(flags), ShareOf(flags), creation, drives);
  if (handle == platform::kInvalidFile) {
    m_openFlags = 0;
    return 1;
  }
  m_handle = handle;
  m_openFlags = flags;
  // Resolved at once, since a relative path depends on the process's current folder, which may
  // change before Duplicate or OpenRelative uses this text.
  std::string full = platform::FileFullPath(path);
  m_fullPath = full.c_str();
  return 0;
}

void ERawFile::Close() {
  ESLFileLock hold(*this);
  // Open and the destructor both come through here, so a file that is already closed must pass
  // without a second FileClose.
  if (m_handle != platform::kInvalidFile) {
    platform::FileClose(m_handle);
    m_handle = platform::kInvalidFile;
  }
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t bytes) {
  ESLFileLock hold(*this);
  return platform::FileRead(m_handle, buffer, bytes);
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t bytes) {
  ESLFileLock hold(*this);
  return platform::FileWrite(m_handle, buffer, bytes);
}

std::uint64_t ERawFile::GetLargeLength() {
  ESLFileLock hold(*this);
  std::uint64_t size = 0;
  return platform::FileGetSize(m_handle, &size) ? size : 0;
}

// Keeps the low 32 bits: a length of 0x100000010 comes back as 0x10, so files of 4 GiB or more
// need GetLargeLength.
std::uint32_t ERawFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t ERawFile::SeekLarge(std::int64_t distance, int origin) {
  ESLFileLock hold(*this);
  std::uint64_t position = 0;
  return platform::FileSeek(m_handle, distance, origin, &position) ? position : 0;
}

std::uint32_t ERawFile::Seek(std::int32_t distance, int origin) {
  return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

// A move by 0 from the current position reports it without changing it.
std::uint64_t ERawFile::GetLargePosition() { return SeekLarge(0, FromCurrent); }

std::uint32_t ERawFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

int ERawFile::SetEndOfFile() { return platform::FileSetEnd(m_handle) ? 0 : 1; }

ESLFileObject* ERawFile::Duplicate() {
  ESLFileLock hold(*this);
  ERawFile* copy = new ERawFile;
  if (!copy) return nullptr;
  copy->m_fullPath = m_fullPath;
  copy->m_drives = m_drives;
  if ((m_openFlags & modeRead) && m_fullPath.GetLength() != 0) {
    std::uint32_t access = platform::kFileAccessRead;
    if (m_openFlags & modeWrite) access |= platform::kFileAccessWrite;
    // Reusing modeCreate here would empty the file this object still has open, so the copy opens
    // it as existing.
    copy->m_handle = platform::FileOpen(m_fullPath, access, ShareOf(m_openFlags),
                                        platform::FileCreation::kOpenExisting, *m_drives);
  }
  // Reached without a reopened handle when the file is write-only, has no path or refused the
  // second open.
  if (copy->m_handle == platform::kInvalidFile) copy->m_handle = platform::FileDuplicate(m_handle);
  copy->m_openFlags = m_openFlags;
  return copy;
}

ESLFileObject* ERawFile::OpenRelative(const char16_t* name, std::uint32_t flags) {
  EWideString folder(m_fullPath.GetFileDirectory());
  EWideString path;
  std::uint32_t nameLength = 0;
  if (name) {
    while (name[nameLength]) ++nameLength;
  }
  if (nameLength == 0) {
    path = folder;
  } else if (IsSeparator(name[0])) {
    // For folder "C:\data" and name "\b.dat" the prefix length is 2, giving "C:\b.dat"; a folder
    // without a drive adds nothing before the name.
    path = EWideString(folder,
                       static_cast<std::int32_t>(DrivePrefixLength(folder, folder.GetLength())));
    path += name;
  } else if (DrivePrefixLength(name, nameLength) != 0) {
    path = name;
  } else {
    path = folder;
    // An empty folder gets no separator, which would turn "b.dat" into a path from the root.
    if (folder.GetLength() != 0 && !IsSeparator(folder[folder.GetLength() - 1])) path += u'\\';
    path += name;
  }
  // Joined as wide text because a code page 932 character can have the backslash value as its
  // second byte; Open takes the narrow form.
  EString target(static_cast<const char16_t*>(path));
  ERawFile* file = new ERawFile;
  if (!file) return nullptr;
  if (file->Open(target, flags, *m_drives) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}
