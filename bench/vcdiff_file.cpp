// The delta coder on files, for bench/delta_vs_peer.sh: each command does what patch build
// or the patcher will do with one file, hashing included.
//   vcdiff_file encode OLD NEW DELTA [THREADS [coded]]
//                                               delta of NEW against OLD; SHA-256 of both;
//                                               "coded": made to be coded by the archive coder
//   vcdiff_file decode OLD DELTA OUT             OUT from OLD and DELTA; SHA-256 of OLD, OUT
//   vcdiff_file coded DELTA                      bytes of DELTA once coded by the archive coder
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/erisa_encoder.h"
#include "archive/vcdiff_decoder.h"
#include "archive/vcdiff_encoder.h"
#include "core/heap.h"
#include "core/lifecycle.h"
#include "core/sha256.h"
#include "io/memory_file.h"
#include "io/raw_file.h"

namespace {

bool OpenRead(ERawFile& file, const char* path) {
  if (file.Open(path, ESLFileObject::modeRead | ESLFileObject::shareRead) == 0) return true;
  std::fprintf(stderr, "vcdiff_file: cannot open %s\n", path);
  return false;
}

bool HashFile(const char* path) {
  ERawFile file;
  if (!OpenRead(file, path)) return false;
  std::vector<std::uint8_t> buffer(1 << 20);
  ESLSha256 hash;
  while (std::uint32_t got = file.Read(buffer.data(), std::uint32_t(buffer.size()))) {
    hash.Update(buffer.data(), got);
  }
  std::uint8_t digest[ESLSha256::kDigestBytes];
  hash.Final(digest);
  std::printf("sha256 %02x%02x%02x%02x... %s\n", digest[0], digest[1], digest[2], digest[3], path);
  return true;
}

int Encode(char** argv, std::uint32_t threads, bool forCoder) {
  ERawFile oldFile, newFile, deltaFile;
  if (!OpenRead(oldFile, argv[0]) || !OpenRead(newFile, argv[1])) return 1;
  if (deltaFile.Open(argv[2], ESLFileObject::modeCreate | ESLFileObject::modeWrite) != 0) {
    std::fprintf(stderr, "vcdiff_file: cannot create %s\n", argv[2]);
    return 1;
  }
  // On one thread the files are hashed first; with more, beside the encoding.
  bool hashed[2] = {false, false};
  std::vector<std::thread> hashers;
  if (threads == 1) {
    hashed[0] = HashFile(argv[0]);
    hashed[1] = HashFile(argv[1]);
  } else {
    for (int i = 0; i < 2; ++i) hashers.emplace_back([&, i] { hashed[i] = HashFile(argv[i]); });
  }
  EVCDiffEncoder::Settings settings;
  settings.threads = threads;
  settings.selfCopies = !forCoder;
  vcdiff::FileSource source(oldFile), target(newFile);
  vcdiff::FileSink sink(deltaFile);
  EVCDiffEncoder encoder(settings);
  const bool encoded = encoder.PrepareSource(&source) && encoder.Encode(target, sink);
  for (auto& h : hashers) h.join();
  if (!encoded) {
    std::fprintf(stderr, "vcdiff_file: %s\n", encoder.GetErrorText());
    return 1;
  }
  if (!hashed[0] || !hashed[1]) return 1;
  std::printf("memory bound %llu bytes\n",
              static_cast<unsigned long long>(EVCDiffEncoder::MemoryBound(settings)));
  return 0;
}

int Decode(char** argv) {
  ERawFile oldFile, deltaFile, outFile;
  if (!OpenRead(oldFile, argv[0]) || !OpenRead(deltaFile, argv[1])) return 1;
  if (outFile.Open(argv[2], ESLFileObject::modeCreate | ESLFileObject::modeWrite) != 0) {
    std::fprintf(stderr, "vcdiff_file: cannot create %s\n", argv[2]);
    return 1;
  }
  vcdiff::FileSource source(oldFile);
  vcdiff::FileSink sink(outFile);
  EVCDiffDecoder decoder;
  if (!decoder.Decode(deltaFile, &source, sink)) {
    std::fprintf(stderr, "vcdiff_file: %s\n", decoder.GetErrorText());
    return 1;
  }
  outFile.Close();
  return HashFile(argv[0]) && HashFile(argv[2]) ? 0 : 1;
}

int Coded(const char* path) {
  ERawFile in;
  if (!OpenRead(in, path)) return 1;
  EMemoryFile out;
  out.Create(1 << 20);
  ERISAEncodeContext coder(64 * 1024);
  coder.AttachFile(&out);
  coder.PrepareERISA(ERISA_SEARCH_MATCH);
  std::vector<std::uint8_t> buffer(1 << 20);
  while (std::uint32_t got = in.Read(buffer.data(), std::uint32_t(buffer.size()))) {
    coder.EncodeERISA(buffer.data(), got);
  }
  if (coder.FinishERISA() != 0) {
    std::fprintf(stderr, "vcdiff_file: coding failed\n");
    return 1;
  }
  std::printf("%u\n", out.GetLength());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  glsInitializeLibrary();  // the processor's features, for the SHA-256 path
  std::atexit(eslFreeGlobalHeap);
  if (argc >= 5 && argc <= 7 && std::strcmp(argv[1], "encode") == 0) {
    return Encode(argv + 2, argc >= 6 ? std::uint32_t(std::atoi(argv[5])) : 1,
                  argc == 7 && std::strcmp(argv[6], "coded") == 0);
  }
  if (argc == 5 && std::strcmp(argv[1], "decode") == 0) return Decode(argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "coded") == 0) return Coded(argv[2]);
  std::fprintf(stderr,
               "usage: vcdiff_file encode OLD NEW DELTA [THREADS [coded]] | decode OLD DELTA OUT | "
               "coded DELTA\n");
  return 2;
}
