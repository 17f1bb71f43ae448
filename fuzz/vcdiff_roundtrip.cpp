// The delta encoder on arbitrary old and new files: what it writes must decode to the new
// file exactly, and the same bytes must come out on one thread and on three. Input: a byte of
// settings (bit 0: self copies; bits 1-2: the window size), two bytes (little-endian) giving
// the old file's length, the old file, then the new file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/vcdiff_decoder.h"
#include "archive/vcdiff_encoder.h"
#include "core/heap.h"
#include "io/memory_file.h"

namespace {

bool Encode(EMemoryFile& old, EMemoryFile& target, EVCDiffEncoder::Settings settings,
            EMemoryFile& delta) {
  vcdiff::FileSource source(old), input(target);
  delta.Create(4096);
  vcdiff::FileSink sink(delta);
  EVCDiffEncoder encoder(settings);
  return encoder.PrepareSource(&source) == 1 && encoder.Encode(input, sink) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  EVCDiffEncoder::Settings settings;
  settings.selfCopies = data[0] & 1;
  settings.windowBytes = 4096u << ((data[0] >> 1) & 3);
  settings.indexBytes = 64 * 1024;  // sampled: most positions of a larger old file are not
  std::size_t oldSize = data[1] | (std::size_t(data[2]) << 8);
  data += 3;
  size -= 3;
  if (oldSize > size) oldSize = size;
  EMemoryFile old, target;
  old.Open(data, static_cast<std::uint32_t>(oldSize));
  target.Open(data + oldSize, static_cast<std::uint32_t>(size - oldSize));

  EMemoryFile one, three;
  if (!Encode(old, target, settings, one)) std::abort();
  settings.threads = 3;
  if (!Encode(old, target, settings, three)) std::abort();
  if (one.GetLength() != three.GetLength() ||
      std::memcmp(one.GetBuffer(), three.GetBuffer(), one.GetLength()) != 0) {
    std::abort();
  }

  one.Seek(0, ESLFileObject::FromBegin);
  EMemoryFile out;
  out.Create(4096);
  vcdiff::FileSource source(old);
  vcdiff::FileSink sink(out);
  EVCDiffDecoder decoder;
  if (decoder.Decode(one, &source, sink) != 1) std::abort();
  if (out.GetLength() != size - oldSize ||
      (out.GetLength() && std::memcmp(out.GetBuffer(), data + oldSize, out.GetLength()) != 0)) {
    std::abort();
  }
  return 0;
}
