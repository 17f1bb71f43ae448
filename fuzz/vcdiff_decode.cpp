// The delta decoder on arbitrary deltas and old files: it must refuse or decode within its
// budget, never read outside the old file, the delta or its window, and report as many bytes
// as it wrote. Input: two bytes (little-endian) giving the old file's length, the old file,
// then the delta.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/vcdiff_decoder.h"
#include "core/heap.h"
#include "io/memory_file.h"

namespace {

// Reads outside the old file abort rather than fail quietly.
class CheckedSource : public vcdiff::Source {
 public:
  CheckedSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint64_t GetSize() override { return m_size; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) override {
    if (offset > m_size || bytes > m_size - offset) std::abort();
    std::memcpy(buffer, m_data + offset, bytes);
    return true;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

// Keeps what fits in a few MiB and refuses the rest, so that a long run of windows ends.
class CappedSink : public vcdiff::Sink {
 public:
  bool Write(const void* buffer, std::uint32_t bytes) override {
    if (bytes > kCap - m_bytes.size()) return false;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    m_bytes.insert(m_bytes.end(), p, p + bytes);
    return true;
  }
  bool ReadBack(std::uint64_t offset, void* buffer, std::uint32_t bytes) override {
    if (offset > m_bytes.size() || bytes > m_bytes.size() - offset) std::abort();
    std::memcpy(buffer, m_bytes.data() + offset, bytes);
    return true;
  }
  std::size_t Size() const { return m_bytes.size(); }

 private:
  static constexpr std::size_t kCap = 4u << 20;
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t oldSize = data[0] | (std::size_t(data[1]) << 8);
  data += 2;
  size -= 2;
  if (oldSize > size) oldSize = size;
  CheckedSource source(data, oldSize);
  EMemoryFile delta;
  delta.Open(data + oldSize, static_cast<std::uint32_t>(size - oldSize));
  CappedSink sink;
  // A small budget, so that the budget checks are reached by small inputs too.
  vcdiff::MemoryBudget budget(4u << 20);
  {
    EVCDiffDecoder decoder(budget);
    decoder.Decode(delta, &source, sink);
    if (decoder.GetTargetLength() != sink.Size()) std::abort();
  }
  // Every byte reserved was given back.
  if (budget.Free() != budget.Total()) std::abort();
  return 0;
}
