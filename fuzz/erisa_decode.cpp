// The ERISA decoder on arbitrary input: it must stop within what it was asked for, never
// touch memory outside its buffers and never hang, whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/erisa_decoder.h"
#include "core/heap.h"
#include "io/memory_file.h"

// The global heap lives as long as the process; it is released before the leak check runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the input buffer size and the piece size of the calls.
  const std::uint32_t bufferSize = 1u + data[0] * 13u;
  const std::uint32_t piece = 1u + data[1] * 37u;
  data += 2;
  size -= 2;

  EMemoryFile source;
  source.Open(data, static_cast<std::uint32_t>(size));
  ERISADecodeContext decoder(bufferSize);
  decoder.AttachFile(&source);
  decoder.PrepareERISA();

  const std::uint32_t limit = 1u << 20;
  std::vector<std::uint8_t> out(piece + 16, 0xA5);
  std::uint32_t total = 0;
  while (total < limit) {
    std::uint32_t got = decoder.DecodeERISA(out.data(), piece);
    if (got > piece) std::abort();
    // Bytes past what was delivered stay untouched.
    for (std::uint32_t i = piece; i < piece + 16; ++i) {
      if (out[i] != 0xA5) std::abort();
    }
    total += got;
    if (got < piece) break;
  }
  if (decoder.IsEndOfStream() && decoder.DecodeERISA(out.data(), piece) != 0) std::abort();
  return 0;
}
