#include "io/memory_file.h"

#include <cstring>

#include "core/heap.h"

ESL_IMPLEMENT_TYPE_INFO(EMemoryFile, "EMemoryFile")

namespace {

// The largest block the library heap hands out, rounded down to whole pages.
constexpr std::uint64_t kLargestStorage = 0x3FFFF000u;

std::uint64_t RoundToPage(std::uint64_t n) { return (n + 0xFFF) & ~std::uint64_t(0xFFF); }

}  // namespace

EMemoryFile::~EMemoryFile() { Close(); }

int EMemoryFile::Create(std::uint32_t capacity) {
  Close();
  ESLFileLock hold(*this);
  m_length = 0;
  m_position = 0;
  m_storage = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, capacity, 0));
  // Without memory the file still opens, empty; its first write asks the heap again.
  m_capacity = m_storage ? capacity : 0;
  m_openFlags = modeCreate | modeRead | modeWrite;
  return 0;
}

int EMemoryFile::Open(const void* data, std::uint32_t bytes) {
  Close();
  ESLFileLock hold(*this);
  m_storage = static_cast<std::uint8_t*>(const_cast<void*>(data));
  m_length = data ? bytes : 0;
  m_capacity = m_length;
  m_position = 0;
  m_openFlags = modeRead;
  return 0;
}

void EMemoryFile::Close() {
  ESLFileLock hold(*this);
  if (m_storage && OwnsStorage()) eslHeapFree(nullptr, m_storage, 0);
  m_storage = nullptr;
  m_openFlags = 0;
}

bool EMemoryFile::Reserve(std::uint32_t capacity) {
  void* block = eslHeapReallocate(nullptr, m_storage, capacity, 0);
  if (!block) return false;
  m_storage = static_cast<std::uint8_t*>(block);
  m_capacity = capacity;
  return true;
}

bool EMemoryFile::Extend(std::uint32_t end, std::uint32_t capacity, std::uint32_t dataStart) {
  if (end > m_capacity && (capacity > kLargestStorage || !Reserve(capacity))) return false;
  // Bytes between the old end and the new data are zero, never what a cut-off tail left
  // there; the caller fills the rest.
  std::uint32_t zeroEnd = dataStart < end ? dataStart : end;
  if (zeroEnd > m_length) std::memset(m_storage + m_length, 0, zeroEnd - m_length);
  m_length = end;
  return true;
}

std::uint32_t EMemoryFile::Read(void* buffer, std::uint32_t bytes) {
  ESLFileLock hold(*this);
  if (!m_storage) return 0;
  std::uint32_t available = m_position < m_length ? m_length - m_position : 0;
  if (bytes > available) bytes = available;
  if (bytes == 0) return 0;
  std::memcpy(buffer, m_storage + m_position, bytes);
  m_position += bytes;
  return bytes;
}

std::uint32_t EMemoryFile::Write(const void* buffer, std::uint32_t bytes) {
  ESLFileLock hold(*this);
  if (!OwnsStorage()) return 0;
  std::uint64_t end = static_cast<std::uint64_t>(m_position) + bytes;
  if (end > 0xFFFFFFFFu) return 0;
  if (end > m_length) {
    std::uint64_t capacity = RoundToPage(end + bytes);
    if (capacity > kLargestStorage) capacity = end;  // no room for the next write: exact
    if (!Extend(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(capacity), m_position))
      return 0;
  }
  if (bytes == 0) return 0;
  std::memcpy(m_storage + m_position, buffer, bytes);
  m_position = static_cast<std::uint32_t>(end);
  return bytes;
}

std::uint32_t EMemoryFile::Seek(std::int32_t distance, int origin) {
  ESLFileLock hold(*this);
  std::uint32_t position = m_position;
  switch (origin) {
    case FromBegin: position = static_cast<std::uint32_t>(distance); break;
    case FromCurrent: position = m_position + static_cast<std::uint32_t>(distance); break;
    case FromEnd: position = m_length + static_cast<std::uint32_t>(distance); break;
    default: break;
  }
  if (static_cast<std::int32_t>(position) < 0) {
    m_position = 0;
    return 0;
  }
  m_position = position;
  if (position > m_length && OwnsStorage()) {
    // The storage always covers the length. If the heap cannot grow it, the length stays
    // where the storage ends; a later write past it fails the same way.
    Extend(position, static_cast<std::uint32_t>(RoundToPage(position)), position);
  }
  return m_position;
}

int EMemoryFile::SetEndOfFile() {
  if (m_position <= m_length || OwnsStorage()) {
    if (m_position > m_length) {
      ESLFileLock hold(*this);
      if (!Extend(m_position, static_cast<std::uint32_t>(RoundToPage(m_position)), m_position))
        return 0;
    }
    m_length = m_position;
  }
  return 0;
}

ESLFileObject* EMemoryFile::Duplicate() {
  ESLFileLock hold(*this);
  EMemoryFile* copy = new EMemoryFile;
  if (!copy) return nullptr;
  copy->Create(m_length);
  if (m_storage) copy->Write(m_storage, m_length);
  copy->Seek(0, FromBegin);
  return copy;
}
