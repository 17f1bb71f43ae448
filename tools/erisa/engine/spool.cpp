/*
 * Bytes written to a spool fill memory in chunks of 65536 bytes, each paid for from the shared
 * budget, and bytes past the last chunk go to a temporary file opened on first need. Read and
 * Write split the position at MemoryBytes(): below it they copy within one chunk, from there on
 * they use the file at position minus MemoryBytes(). Once the file exists, that border stays
 * fixed.
 */
#include "tools/erisa/engine/spool.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/system_error.h"
#include "tools/erisa/support/entry_names.h"

namespace erisa {

// All or nothing: with 100000 bytes left, one Take of 65536 leaves 34464 and the next returns
// false. A failed exchange reloads `left`, so the loop tests the fresh amount before trying again.
bool SpoolBudget::Take(std::uint64_t bytes) {
  std::uint64_t left = m_left.load();
  while (left >= bytes) {
    if (m_left.compare_exchange_weak(left, left - bytes)) return true;
  }
  return false;
}

Spool::Spool(SpoolBudget& budget, std::string folder)
    : m_budget(budget), m_folder(std::move(folder)) {
  m_openFlags = modeCreate | modeRead | modeWrite;
}

Spool::~Spool() {
  // Each chunk was paid for with one Take(kChunk), so MemoryBytes() is what this spool owes; the
  // budget must outlive it.
  m_budget.Give(MemoryBytes());  // the file goes with m_scratch
}

void Spool::Fail(const std::string& why) {
  if (m_error.empty()) m_error = why;
}

bool Spool::OpenFile() {
  if (m_file != platform::kInvalidFile) return true;
  if (!m_error.empty()) return false;
  if (m_folder.empty()) {
    Fail("no folder for temporary files has a code page 932 name");
    return false;
  }
  std::string base = m_folder;
  if (base.back() != '/' && base.back() != '\\') base += '/';
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (m_scratch.Create(ToUtf8(base) + ".erisa", ".spool", "-")) {
      m_file = m_scratch.Handle();
      // POSIX lets the name go while the file is open; elsewhere it goes when closed.
      m_scratch.Unlink();
      m_fileOffset = 0;
      return true;
    }
    // Taken before exists(), which may overwrite the last system error. Only a name that is
    // already in use is worth another attempt.
    int code = platform::LastSystemError();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(m_scratch.TemporaryPath()), ec)) {
      Fail("cannot create a temporary file in '" + Printable(ToUtf8(m_folder)) +
           "': " + platform::SystemErrorText(code));
      return false;
    }
  }
  Fail("cannot create a temporary file in '" + Printable(ToUtf8(m_folder)) + "'");
  return false;
}

bool Spool::FileAt(std::uint64_t offset) {
  if (offset == m_fileOffset) return true;
  std::uint64_t at = 0;
  if (!platform::FileSeek(m_file, static_cast<std::int64_t>(offset), 0, &at) || at != offset) {
    Fail("cannot seek in a temporary file: " +
         platform::SystemErrorText(platform::LastSystemError()));
    return false;
  }
  m_fileOffset = offset;
  return true;
}

std::uint32_t Spool::Write(const void* buffer, std::uint32_t bytes) {
  const std::uint8_t* from = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    // A chunk is added only when the position lies in the next one. With one chunk held, position
    // 70000 may take a second, while position 200000 goes to the file at offset 134464.
    const std::uint64_t at = m_position;
    // Memory grows only in front of the file: the file's offsets must not move.
    while (at >= MemoryBytes() && m_file == platform::kInvalidFile && at < MemoryBytes() + kChunk &&
           m_budget.Take(kChunk)) {
      // Zeroed, so that bytes a seek skipped in memory read back as zeros.
      m_chunks.emplace_back(new std::uint8_t[kChunk]());
    }
    std::uint32_t n;
    if (at < MemoryBytes()) {
      const std::uint64_t inChunk = at % kChunk;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - done, kChunk - inChunk));
      std::memcpy(m_chunks[at / kChunk].get() + inChunk, from + done, n);
    } else {
      if (!OpenFile() || !FileAt(at - MemoryBytes())) break;
      n = platform::FileWrite(m_file, from + done, bytes - done);
      m_fileOffset += n;
      if (n < bytes - done) {
        Fail("writing a temporary file failed: " +
             platform::SystemErrorText(platform::LastSystemError()));
        if (n == 0) break;
      }
    }
    done += n;
    m_position += n;
    if (m_position > m_length) m_length = m_position;
  }
  return done;
}

std::uint32_t Spool::Read(void* buffer, std::uint32_t bytes) {
  std::uint8_t* to = static_cast<std::uint8_t*>(buffer);
  // A seek may have gone past the end; this test keeps the subtraction below from wrapping.
  if (m_position >= m_length) return 0;
  if (bytes > m_length - m_position) bytes = static_cast<std::uint32_t>(m_length - m_position);
  std::uint32_t done = 0;
  while (done < bytes) {
    const std::uint64_t at = m_position;
    std::uint32_t n;
    if (at < MemoryBytes()) {
      const std::uint64_t inChunk = at % kChunk;
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - done, kChunk - inChunk));
      std::memcpy(to + done, m_chunks[at / kChunk].get() + inChunk, n);
    } else {
      if (m_file == platform::kInvalidFile || !FileAt(at - MemoryBytes())) break;
      n = platform::FileRead(m_file, to + done, bytes - done);
      m_fileOffset += n;
      // The count was already cut to m_length, so an empty read here is a failure and not the end
      // of the data.
      if (n == 0) {
        Fail("reading a temporary file failed: " +
             platform::SystemErrorText(platform::LastSystemError()));
        break;
      }
    }
    done += n;
    m_position += n;
  }
  return done;
}

std::uint64_t Spool::SeekLarge(std::int64_t distance, int origin) {
  const std::int64_t target = SeekTarget(distance, origin);
  // A target before the start leaves the position as it was, and the caller gets that old position
  // back. A target past the end is accepted; m_length grows only when something is written there.
  if (target >= 0) m_position = static_cast<std::uint64_t>(target);
  return m_position;
}

std::string SpoolFolder(const std::string& preferredUtf8) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path preferred = fs::absolute(fs::u8path(preferredUtf8.empty() ? "." : preferredUtf8), ec);
  if (!ec) {
    if (auto sjis = ToArchiveName(preferred.u8string())) return *sjis;
  }
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) {
    if (auto sjis = ToArchiveName(temp.u8string())) return *sjis;
  }
  // OpenFile turns the empty name into an error, so only a spool that outgrows its memory is
  // affected.
  return {};
}

}  // namespace erisa
