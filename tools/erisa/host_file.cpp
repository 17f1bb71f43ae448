/*
 * Serves reads, writes and seeks through one std::filebuf while keeping position and length in
 * members, so neither is ever asked of the stream. Read and Write pass through switchTo before
 * touching the buffer, then advance the position by what was really moved. Short writes and failed
 * seeks or closes set a flag that lasts until the next successful open.
 */
#include "tools/erisa/host_file.h"

namespace erisa {

bool HostFile::open(const std::filesystem::path& path, bool create) {
  // A filebuf refuses to open while it already holds a file.
  close();
  std::ios::openmode mode = std::ios::in | std::ios::binary;
  if (create) mode |= std::ios::out | std::ios::trunc;
  if (!m_buf.open(path, mode)) return false;
  m_path = path;
  m_position = 0;
  m_failed = false;
  m_last = LastOp::kNone;
  std::error_code ec;
  m_length = create ? 0 : std::filesystem::file_size(path, ec);
  // On error file_size returns the largest value, which must not stand as a length.
  if (ec) m_length = 0;
  m_openFlags = create ? (modeCreate | modeRead | modeWrite) : (modeRead | shareRead);
  return true;
}

void HostFile::close() {
  if (m_buf.is_open() && !m_buf.close()) m_failed = true;
  m_openFlags = 0;
}

void HostFile::switchTo(LastOp op) {
  // A stream moving between reading and writing must be positioned in between.
  if (m_last != LastOp::kNone && m_last != op) {
    if (m_buf.pubseekpos(static_cast<std::streamoff>(m_position)) == std::streampos(-1))
      m_failed = true;
  }
  m_last = op;
}

ESLFileObject* HostFile::Duplicate() {
  HostFile* copy = new HostFile;
  if (!copy) return nullptr;
  // Buffered bytes must reach the file before it is opened again, or the copy would measure and
  // read a shorter one. The copy is read-only and starts at position 0.
  if (m_buf.is_open() && m_last == LastOp::kWrite) m_buf.pubsync();
  if (!copy->open(m_path, false)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::uint32_t HostFile::Read(void* buffer, std::uint32_t bytes) {
  if (!m_buf.is_open() || bytes == 0) return 0;
  switchTo(LastOp::kRead);
  std::streamsize got = m_buf.sgetn(static_cast<char*>(buffer), bytes);
  if (got < 0) got = 0;
  m_position += static_cast<std::uint64_t>(got);
  return static_cast<std::uint32_t>(got);
}

std::uint32_t HostFile::Write(const void* buffer, std::uint32_t bytes) {
  if (!m_buf.is_open() || bytes == 0) return 0;
  switchTo(LastOp::kWrite);
  std::streamsize put = m_buf.sputn(static_cast<const char*>(buffer), bytes);
  if (put < 0) put = 0;
  if (static_cast<std::uint32_t>(put) < bytes) m_failed = true;
  m_position += static_cast<std::uint64_t>(put);
  // Overwriting leaves the length alone; 4 bytes written at 8 in a 10-byte file make it 12.
  if (m_position > m_length) m_length = m_position;
  return static_cast<std::uint32_t>(put);
}

std::uint64_t HostFile::SeekLarge(std::int64_t distance, int origin) {
  if (!m_buf.is_open()) return 0;
  std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_position)
                      : origin == FromEnd   ? static_cast<std::int64_t>(m_length)
                                            : 0;
  std::int64_t target = base + distance;
  if (target < 0) return 0;  // refused; the position stays, as with a disk file
  if (m_buf.pubseekpos(static_cast<std::streamoff>(target)) == std::streampos(-1)) {
    m_failed = true;
    return 0;
  }
  m_position = static_cast<std::uint64_t>(target);
  // The buffer has just been positioned, so the next transfer may go either way without another
  // seek.
  m_last = LastOp::kNone;
  return m_position;
}

}  // namespace erisa
