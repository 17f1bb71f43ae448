// Encode -> decode: whatever the input, search flags and piece sizes, the decoder gives the
// input back exactly, and the coded bytes are the same every time: a second encoder, with
// an output buffer of another size and working beside the first, writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/heap.h"
#include "io/memory_file.h"

// The global heap lives as long as the process; it is released before the leak check runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t flags = data[0] & 3;
  const std::uint32_t encodePiece = 1u + data[1] * 61u;
  const std::uint32_t decodePiece = 1u + data[2] * 29u;
  data += 3;
  size -= 3;

  EMemoryFile sink;
  EMemoryFile secondSink;
  sink.Create(0);
  secondSink.Create(0);
  {
    ERISAEncodeContext encoder(64 + (flags << 8));
    ERISAEncodeContext second(4096 + 4 * encodePiece);
    encoder.AttachFile(&sink);
    second.AttachFile(&secondSink);
    encoder.PrepareERISA(flags);
    second.PrepareERISA(flags);
    for (std::size_t at = 0; at < size; at += encodePiece) {
      std::uint32_t n =
          static_cast<std::uint32_t>(size - at < encodePiece ? size - at : encodePiece);
      if (encoder.EncodeERISA(data + at, n) != n) std::abort();
      if (second.EncodeERISA(data + at, n) != n) std::abort();
    }
    if (encoder.FinishERISA() != 0 || second.FinishERISA() != 0) std::abort();
  }
  const std::uint8_t* coded = static_cast<const std::uint8_t*>(sink.GetBuffer());
  const std::uint32_t codedSize = sink.GetLength();
  if (codedSize < 4 || codedSize % 4 != 0 || coded[0] != 0 || coded[1] != 0) std::abort();
  if (secondSink.GetLength() != codedSize ||
      std::memcmp(secondSink.GetBuffer(), coded, codedSize) != 0) {
    std::abort();
  }

  EMemoryFile source;
  source.Open(coded, codedSize);
  ERISADecodeContext decoder(4096);
  decoder.AttachFile(&source);
  decoder.PrepareERISA();
  std::vector<std::uint8_t> out(size);
  std::size_t done = 0;
  while (done < size) {
    std::uint32_t n =
        static_cast<std::uint32_t>(size - done < decodePiece ? size - done : decodePiece);
    if (decoder.DecodeERISA(out.data() + done, n) != n) std::abort();
    done += n;
  }
  if (size && std::memcmp(out.data(), data, size) != 0) std::abort();
  return 0;
}
