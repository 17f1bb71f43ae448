/*
 * Holds what both directions of the delta coding must agree on: the instruction table, the cache
 * of recent copy addresses, and the 7-bits-per-byte integers. Beside these are a checksum, a
 * shared memory allowance taken by atomic subtraction, and adapters that put sources and sinks on
 * top of file objects. Address cache state depends on the order of updates, so reader and writer
 * must update it after the same addresses in the same sequence.
 */
#include "archive/vcdiff_format.h"

#include "io/file_object.h"

namespace vcdiff {
namespace {

// An entry's index is its instruction code, so the order of the put calls is the format itself.
// The encoder computes codes from it: an add of 3 bytes is 1 + 3 = 4, and single copies start at
// 19 with 16 codes per mode.
struct DefaultTable {
  CodeEntry entries[256];
  DefaultTable() {
    int i = 0;
    auto put = [&](Instruction t1, int s1, int m1, Instruction t2, int s2, int m2) {
      entries[i++] = {t1, std::uint8_t(s1), std::uint8_t(m1),
                      t2, std::uint8_t(s2), std::uint8_t(m2)};
    };
    put(kRun, 0, 0, kNoop, 0, 0);
    for (int size = 0; size <= 17; ++size) put(kAdd, size, 0, kNoop, 0, 0);
    for (int mode = 0; mode < kModes; ++mode) {
      put(kCopy, 0, mode, kNoop, 0, 0);
      for (int size = 4; size <= 18; ++size) put(kCopy, size, mode, kNoop, 0, 0);
    }
    for (int mode = 0; mode < 2 + kNearSlots; ++mode) {
      for (int add = 1; add <= 4; ++add) {
        for (int copy = 4; copy <= 6; ++copy) put(kAdd, add, 0, kCopy, copy, mode);
      }
    }
    for (int mode = 2 + kNearSlots; mode < kModes; ++mode) {
      for (int add = 1; add <= 4; ++add) put(kAdd, add, 0, kCopy, 4, mode);
    }
    for (int mode = 0; mode < kModes; ++mode) put(kCopy, 4, mode, kAdd, 1, 0);
  }
};

}  // namespace

const CodeEntry* DefaultCodeTable() {
  static const DefaultTable table;
  return table.entries;
}

bool MemoryBudget::Reserve(std::uint32_t bytes) {
  std::uint32_t available = m_free.load();
  // A failed exchange reloads `available`, so the check runs again on the fresh value and the
  // subtraction cannot wrap.
  do {
    if (available < bytes) return false;
  } while (!m_free.compare_exchange_weak(available, available - bytes));
  return true;
}

MemoryBudget& ProcessMemoryBudget() {
  static MemoryBudget budget(kDefaultMemoryBudget);
  return budget;
}

void AddressCache::Reset() {
  for (auto& a : m_near) a = 0;
  for (auto& a : m_same) a = 0;
  m_nextSlot = 0;
}

void AddressCache::Update(std::uint64_t address) {
  m_near[m_nextSlot] = address;
  m_nextSlot = (m_nextSlot + 1) % kNearSlots;
  m_same[address % (kSameSlots * 256)] = address;
}

// Returns the bytes consumed, or 0 with `value` untouched when the input ends early or the number
// passes 64 bits. 0x81 0x00 gives 1 * 128 + 0 = 128.
std::size_t ReadInteger(const std::uint8_t* p, std::size_t available, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < available && i < 10; ++i) {
    if (v > (~std::uint64_t(0) >> 7)) return 0;
    v = (v << 7) | (p[i] & 0x7F);
    if (!(p[i] & 0x80)) {
      *value = v;
      return i + 1;
    }
  }
  return 0;
}

std::size_t IntegerLength(std::uint64_t value) {
  std::size_t n = 1;
  while (value >>= 7) ++n;
  return n;
}

std::size_t WriteInteger(std::uint8_t* p, std::uint64_t value) {
  const std::size_t n = IntegerLength(value);
  // Filled from the last byte back, low bits first; 300 becomes 0x82 0x2C. `p` needs room for up
  // to 10 bytes.
  for (std::size_t i = n; i-- > 0; value >>= 7) {
    p[i] = std::uint8_t((value & 0x7F) | (i + 1 < n ? 0x80 : 0));
  }
  return n;
}

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes) {
  constexpr std::uint32_t kModulus = 65521;
  // 5552 bytes is the most the sums take before they could pass 32 bits.
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (bytes) {
    std::size_t run = bytes < 5552 ? bytes : 5552;
    bytes -= run;
    for (; run; --run) {
      a += *data++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

std::uint64_t FileSource::GetSize() {
  ESLFileLock lock(m_file);
  return m_file.GetLargeLength();
}

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) {
  // Held across seek and read, since encoder threads share one file position.
  ESLFileLock lock(m_file);
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  if (m_file.SeekLarge(std::int64_t(offset), ESLFileObject::FromBegin) != offset) return false;
  return m_file.Read(buffer, bytes) == bytes;
}

FileSink::FileSink(ESLFileObject& file) : m_file(file), m_start(file.GetLargePosition()) {}

bool FileSink::Write(const void* buffer, std::uint32_t bytes) {
  if (m_file.Write(buffer, bytes) != bytes) return false;
  m_written += bytes;
  return true;
}

bool FileSink::ReadBack(std::uint64_t offset, void* buffer, std::uint32_t bytes) {
  if (!(m_file.GetOpenFlags() & ESLFileObject::modeRead)) return false;
  if (offset > m_written || bytes > m_written - offset) return false;
  const std::uint64_t end = m_start + m_written;
  bool done = m_file.SeekLarge(std::int64_t(m_start + offset), ESLFileObject::FromBegin) ==
                  m_start + offset &&
              m_file.Read(buffer, bytes) == bytes;
  // Writes continue at the file position, so it returns to the end even after a failed read.
  if (m_file.SeekLarge(std::int64_t(end), ESLFileObject::FromBegin) != end) done = false;
  return done;
}

}  // namespace vcdiff
