// The delta format's shared pieces: header and indicator bits, the default instruction code
// table, the address cache, integers, the window checksum, and the reader and writer
// interfaces through which the delta coder reaches the old file (random access) and the new
// one (appended in order).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class ESLFileObject;

namespace vcdiff {

constexpr std::uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};
// Header indicator.
constexpr std::uint8_t kHeaderDecompress = 0x01;  // a secondary compressor id follows
constexpr std::uint8_t kHeaderCodeTable = 0x02;   // a custom code table follows
constexpr std::uint8_t kHeaderAppHeader = 0x04;   // an application header follows (skipped)
// Window indicator.
constexpr std::uint8_t kWindowSource = 0x01;   // copies from a segment of the old file
constexpr std::uint8_t kWindowTarget = 0x02;   // copies from a segment of the output so far
constexpr std::uint8_t kWindowAdler32 = 0x04;  // the window's Adler-32 precedes its sections

// The default memory budget of the decoders of a process, all together.
constexpr std::uint32_t kDefaultMemoryBudget = 64u << 20;

// Memory that decoders running at once share: each reserves its buffers before it allocates
// them and returns them when it frees them. Reserve and Release may be called from any thread.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint32_t bytes) : m_total(bytes), m_free(bytes) {}
  std::uint32_t Total() const { return m_total; }
  std::uint32_t Free() const { return m_free.load(); }
  bool Reserve(std::uint32_t bytes);
  void Release(std::uint32_t bytes) { m_free.fetch_add(bytes); }

 private:
  const std::uint32_t m_total;
  std::atomic<std::uint32_t> m_free;
};
// The process's budget, of kDefaultMemoryBudget bytes.
MemoryBudget& ProcessMemoryBudget();

enum Instruction : std::uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };
constexpr int kNearSlots = 4;
constexpr int kSameSlots = 3;
constexpr int kModes = 2 + kNearSlots + kSameSlots;  // self, here, near 0-3, same 0-2

struct CodeEntry {
  std::uint8_t type1, size1, mode1;
  std::uint8_t type2, size2, mode2;
};
// The 256 entries of the default code table.
const CodeEntry* DefaultCodeTable();

// Addresses of the window so far, to code each copy's address against; reset per window.
class AddressCache {
 public:
  AddressCache() { Reset(); }
  void Reset();
  void Update(std::uint64_t address);
  std::uint64_t Near(int slot) const { return m_near[slot]; }
  std::uint64_t Same(int index) const { return m_same[index]; }

 private:
  std::uint64_t m_near[kNearSlots];
  std::uint64_t m_same[kSameSlots * 256];
  int m_nextSlot;
};

// Integers: base 128, most significant digit first, the top bit set on all but the last.
// Returns the bytes used (at most 10), or 0 when the input ends early or the value does not
// fit in 64 bits.
std::size_t ReadInteger(const std::uint8_t* p, std::size_t available, std::uint64_t* value);
std::size_t IntegerLength(std::uint64_t value);
std::size_t WriteInteger(std::uint8_t* p, std::uint64_t value);  // p holds 10 bytes or more

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes);

// The old file, read at any offset. ReadAt may be called from several threads at once.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t GetSize() = 0;
  // Exactly `bytes` bytes at `offset`; false when they cannot be read.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) = 0;
};

// The new file, appended to in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const void* buffer, std::uint32_t bytes) = 0;
  // Bytes already written, for windows that copy from earlier output; false when the sink
  // cannot read them back.
  virtual bool ReadBack(std::uint64_t offset, void* buffer, std::uint32_t bytes) {
    (void)offset, (void)buffer, (void)bytes;
    return false;
  }
};

// A library file object as the old file; reads take the object's lock.
class FileSource : public Source {
 public:
  explicit FileSource(ESLFileObject& file) : m_file(file) {}
  std::uint64_t GetSize() override;
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) override;

 private:
  ESLFileObject& m_file;
};

// A library file object as the new file, written from its position at construction; it reads
// back when it was opened for reading too.
class FileSink : public Sink {
 public:
  explicit FileSink(ESLFileObject& file);
  bool Write(const void* buffer, std::uint32_t bytes) override;
  bool ReadBack(std::uint64_t offset, void* buffer, std::uint32_t bytes) override;

 private:
  ESLFileObject& m_file;
  std::uint64_t m_start;
  std::uint64_t m_written = 0;
};

}  // namespace vcdiff
