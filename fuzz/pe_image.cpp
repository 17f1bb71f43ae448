// Fuzz target: an arbitrary file opened as a PE image, then resources looked up and read
// through the window.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "io/exe_image_file.h"
#include "patch/shared_names.h"

namespace {

// Read-only file over the caller's bytes, which it borrows and doesn't copy, so they must outlive
// it.
class BytesFile : public ESLFileObject {
 public:
  BytesFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override {
    // SeekLarge accepts positions past the end, so the subtraction is guarded against wrapping.
    // With 100 bytes and the position at 90, a request for 16 gives 10; at 120 it gives 0.
    std::uint64_t left = m_pos < m_size ? m_size - m_pos : 0;
    std::uint32_t n = bytes < left ? bytes : static_cast<std::uint32_t>(left);
    if (n) std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return n;
  }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_size); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override {
    std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_pos)
                        : origin == FromEnd   ? static_cast<std::int64_t>(m_size)
                                              : 0;
    // A target before the start leaves the position unchanged and returns 0, the same value as a
    // successful seek to the start.
    if (base + distance < 0) return 0;
    m_pos = static_cast<std::uint64_t>(base + distance);
    return m_pos;
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_pos); }
  std::uint64_t GetLargePosition() override { return m_pos; }
  std::uint64_t GetLargeLength() override { return m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::uint64_t m_pos = 0;
};

}  // namespace

// The global heap lives as long as the process: it is made before the first input and
// released before the final leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eslGetGlobalHeap();
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesFile file(data, size);
  EXEImageFileObject view;
  // A non-null result is the error text, so a refused image ends the run here.
  if (view.OpenPEImageFile(&file)) return 0;
  const char* types[] = {shared_names::kArchiveResourceType, eslMakeResourceId(10),
                         eslMakeResourceId(3)};
  const char* names[] = {shared_names::kArchiveResourceName, eslMakeResourceId(1),
                         eslMakeResourceId(7)};
  // Language 0 takes the first language entry listed, while 1041 must match exactly.
  const std::uint16_t languages[] = {0, 1041};
  std::uint8_t buffer[4096];
  for (const char* type : types) {
    for (const char* name : names) {
      for (std::uint16_t language : languages) {
        if (view.OpenResource(type, name, language)) continue;
        // Seek clamps to the window: in a 10-byte resource the target -6 becomes 0. The read after
        // it asks for far more than the 16 bytes that can remain, which exercises the clipping at
        // the window's end.
        view.Seek(-16, ESLFileObject::FromEnd);
        view.Read(buffer, sizeof buffer);
        view.Seek(0, ESLFileObject::FromBegin);
        // Ends at the first short read. A resource of 8192 bytes takes two full reads and then one
        // of 0, and a window reaching past the file's end also stops, because BytesFile returns
        // less.
        while (view.Read(buffer, sizeof buffer) == sizeof buffer) {
        }
      }
    }
  }
  return 0;
}
