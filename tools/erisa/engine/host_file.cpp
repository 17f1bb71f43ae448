/*
 * Carries reads, writes, seeks and range copies to a system handle while keeping its own position
 * and length beside it. OpenWith and Adopt both start from a closed file with cleared state, and
 * the transfers then move m_position by what really went through. The tracked length lets Read
 * tell the end of the file from a failure. Fail records the system's code once, for the caller to
 * ask about later.
 */
#include "tools/erisa/engine/host_file.h"

#include "platform/system_error.h"

namespace erisa {

bool HostFile::OpenWith(const std::filesystem::path& path, platform::FileCreation creation,
                        bool write) {
  Close();
  m_failed = false;
  m_error = 0;
  m_position = 0;
  m_length = 0;
  const std::uint32_t access =
      platform::kFileAccessRead | (write ? std::uint32_t{platform::kFileAccessWrite} : 0u);
  // Others may go on reading (and, for an archive being read, writing) the file.
  const std::uint32_t share =
      platform::kFileShareRead | (write ? 0u : std::uint32_t{platform::kFileShareWrite});
  m_handle = platform::FileOpenHostPath(path.u8string(), access, share, creation);
  if (m_handle == platform::kInvalidFile) {
    m_error = platform::LastSystemError();
    return false;
  }
  m_path = path;
  // A file just created is empty, so its length is asked only for an existing one. If the size
  // can't be had, the length stays 0 and Read takes a short transfer for the end of the file.
  if (creation == platform::FileCreation::kOpenExisting &&
      !platform::FileGetSize(m_handle, &m_length))
    m_length = 0;
  m_openFlags = write ? (modeCreate | modeRead | modeWrite) : (modeRead | shareRead);
  return true;
}

bool HostFile::Open(const std::filesystem::path& path, bool create) {
  return OpenWith(
      path, create ? platform::FileCreation::kCreateAlways : platform::FileCreation::kOpenExisting,
      create);
}

bool HostFile::CreateNew(const std::filesystem::path& path) {
  return OpenWith(path, platform::FileCreation::kCreateNew, true);
}

// Leaves m_failed and m_error alone, so the reason for a failure can still be read after closing.
void HostFile::Close() {
  platform::FileClose(m_handle);
  m_handle = platform::kInvalidFile;
  m_openFlags = 0;
}

void HostFile::Adopt(platform::FileHandle handle) {
  Close();
  m_handle = handle;
  m_path.clear();
  m_failed = false;
  m_error = 0;
  m_position = 0;
  m_length = 0;
  m_openFlags = modeCreate | modeRead | modeWrite;
}

bool HostFile::CopyFrom(platform::FileHandle from, std::uint64_t offset, std::uint64_t bytes) {
  const std::uint64_t copied = platform::FileCopyRange(from, offset, m_handle, bytes);
  // Counts the bytes that did arrive even when the copy fell short, so position and length match
  // the file.
  m_position += copied;
  if (m_position > m_length) m_length = m_position;
  if (copied == bytes) return true;
  Fail();
  return false;
}

void HostFile::Fail() {
  // Later failures are often consequences of the first, so its code is not overwritten.
  if (!m_failed) m_error = platform::LastSystemError();
  m_failed = true;
}

ESLFileObject* HostFile::Duplicate() {
  HostFile* copy = new HostFile;
  if (!copy) return nullptr;
  // The copy gets its own handle, opened from the path for reading only and standing at the start,
  // wherever this one is.
  if (m_handle == platform::kInvalidFile || !copy->Open(m_path, false)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::uint32_t HostFile::Read(void* buffer, std::uint32_t bytes) {
  if (m_handle == platform::kInvalidFile || bytes == 0) return 0;
  // With length 100 and position 90, a request for 20 that yields 10 is the end; one that yields 5
  // stops at 95 and counts as a failure.
  std::uint32_t got = platform::FileRead(m_handle, buffer, bytes);
  // Short before the end the file had: the system failed.
  if (got < bytes && m_position + got < m_length) Fail();
  m_position += got;
  return got;
}

std::uint32_t HostFile::Write(const void* buffer, std::uint32_t bytes) {
  if (m_handle == platform::kInvalidFile || bytes == 0) return 0;
  std::uint32_t put = platform::FileWrite(m_handle, buffer, bytes);
  if (put < bytes) Fail();
  m_position += put;
  if (m_position > m_length) m_length = m_position;
  return put;
}

std::uint64_t HostFile::SeekLarge(std::int64_t distance, int origin) {
  if (m_handle == platform::kInvalidFile) return 0;
  const std::int64_t target = SeekTarget(distance, origin);
  if (target < 0) return 0;  // refused; the position stays, as with a disk file
  if (static_cast<std::uint64_t>(target) == m_position) return m_position;
  std::uint64_t at = 0;
  if (!platform::FileSeek(m_handle, target, FromBegin, &at)) {
    Fail();
    return 0;
  }
  m_position = at;
  return m_position;
}

}  // namespace erisa
