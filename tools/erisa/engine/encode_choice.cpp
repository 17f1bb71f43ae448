#include "tools/erisa/engine/encode_choice.h"

#include <vector>

#include "archive/erisa_archive.h"
#include "archive/erisa_encoder.h"

namespace erisa {

namespace {

constexpr std::uint32_t kChecksumBytes = 4;
constexpr std::uint32_t kCoderBuffer = 0x4000;  // as the archive's own entry writer

// A coder whose output is only counted.
class CountingEncoder : public ERISAEncodeContext {
 public:
  CountingEncoder() : ERISAEncodeContext(kCoderBuffer) {}
  std::uint32_t WriteNextData(const void*, std::uint32_t bytes) override {
    coded += bytes;
    return bytes;
  }
  std::uint64_t coded = 0;
};

}  // namespace

std::size_t ReadBlock(std::filebuf& in, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::streamsize n = in.sgetn(buffer + got, static_cast<std::streamsize>(size - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::optional<bool> CodingMakesSmaller(const std::filesystem::path& file, std::uint64_t size,
                                       std::uint32_t block) {
  if (size <= kChecksumBytes) return false;
  std::filebuf in;
  if (!in.open(file, std::ios::in | std::ios::binary)) return std::nullopt;
  CountingEncoder coder;
  coder.PrepareERISA(ERISA_SEARCH_MATCH);
  std::vector<char> buffer(block);
  std::uint64_t read = 0;
  for (;;) {
    std::size_t got = ReadBlock(in, buffer.data(), block);
    if (got == 0) break;
    coder.EncodeERISA(buffer.data(), static_cast<std::uint32_t>(got));
    read += got;
    // The code only grows: once it is as large as the file, raw wins.
    if (coder.coded + kChecksumBytes >= size) return false;
    if (got < block) break;
  }
  if (read != size) return std::nullopt;
  coder.FinishERISA();
  return coder.coded + kChecksumBytes < size;
}

}  // namespace erisa
