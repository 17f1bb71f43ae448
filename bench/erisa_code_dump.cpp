// Encodes each file given with every search-flag combination, handed over in two piece sizes,
// writes the code to OUTDIR and checks that the same build decodes it back (in pieces of a
// third size). With --plain first, the library's vector paths are switched off (the plain
// fallback runs). bench/erisa_same_bytes.sh builds this against an earlier commit and the
// current tree and compares the code byte for byte.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/processor.h"
#include "io/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const Bytes& in, std::uint32_t flags, std::size_t piece) {
  EMemoryFile sink;
  sink.Create(static_cast<std::uint32_t>(in.size() + in.size() / 4 + 1024));
  ERISAEncodeContext encoder(16384);
  encoder.AttachFile(&sink);
  encoder.PrepareERISA(flags);
  for (std::size_t at = 0; at < in.size(); at += piece) {
    std::size_t n = in.size() - at < piece ? in.size() - at : piece;
    encoder.EncodeERISA(in.data() + at, static_cast<std::uint32_t>(n));
  }
  encoder.FinishERISA();
  const std::uint8_t* p = static_cast<const std::uint8_t*>(sink.GetBuffer());
  return Bytes(p, p + sink.GetLength());
}

bool DecodesTo(const Bytes& coded, const Bytes& expected) {
  // One word behind the code, as in an archive (the checksum follows it).
  Bytes input = coded;
  input.insert(input.end(), 4, 0);
  EMemoryFile source;
  source.Open(input.data(), static_cast<std::uint32_t>(input.size()));
  ERISADecodeContext decoder(65536);
  decoder.AttachFile(&source);
  decoder.PrepareERISA();
  Bytes out(expected.size());
  std::size_t done = 0;
  while (done < out.size()) {
    std::uint32_t n =
        static_cast<std::uint32_t>(out.size() - done < 7777 ? out.size() - done : 7777);
    std::uint32_t got = decoder.DecodeERISA(out.data() + done, n);
    done += got;
    if (got < n) return false;
  }
  return out == expected;
}

}  // namespace

int main(int argc, char** argv) {
  glsEnableProcessorType(0);
  if (argc > 1 && std::string(argv[1]) == "--plain") {
    glsDisableProcessorType(0xFFFFFFFFu);
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: erisa_code_dump [--plain] OUTDIR FILE...\n");
    return 2;
  }
  const std::string outDir = argv[1];
  const std::size_t pieces[] = {65536, 4093};
  int failures = 0;
  for (int a = 2; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[a]);
      return 1;
    }
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::uint32_t flags = 0; flags < 4; ++flags) {
      for (std::size_t piece : pieces) {
        const Bytes coded = Encode(bytes, flags, piece);
        const std::string name = outDir + "/" + std::to_string(a - 1) + "." +
                                 std::to_string(flags) + "." + std::to_string(piece);
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(coded.data()),
                   static_cast<std::streamsize>(coded.size()));
        if (!DecodesTo(coded, bytes)) {
          std::fprintf(stderr, "%s: flags %u, pieces of %zu: decoding differs\n", argv[a], flags,
                       piece);
          ++failures;
        }
      }
    }
  }
  return failures ? 1 : 0;
}
