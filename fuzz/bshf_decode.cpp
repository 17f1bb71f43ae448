// Deciphers arbitrary input with the BSHF mode of a decode context, alone and with an ERISA
// decoder chained on it, in odd refill sizes and odd request sizes.
// Input: [flags][password length n][n password bytes][cipher text...]
//   flags bit 0: chain an ERISA decoder; bits 1-3: refill size class; bits 4-6: request size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/erisa_decoder.h"
#include "core/heap.h"

namespace {

class FuzzSource : public ERISADecodeContext {
 public:
  FuzzSource(const std::uint8_t* data, std::size_t size, std::uint32_t chunk)
      : ERISADecodeContext(0x10000), data_(data), size_(size), chunk_(chunk) {}
  std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes) override {
    std::size_t n = size_ - offset_;
    if (n > bytes) n = bytes;
    if (n > chunk_) n = chunk_;
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return static_cast<std::uint32_t>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  std::uint32_t chunk_;
};

const std::uint32_t kChunks[8] = {1, 3, 4, 31, 32, 33, 4096, 0x10000};
const std::uint32_t kRequests[8] = {1, 7, 32, 100, 1000, 4096, 16384, 65536};

}  // namespace

// The global heap lives as long as the process; it is released before the leak check runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  std::size_t passwordLength = data[1];
  if (passwordLength > size - 2) passwordLength = size - 2;
  char password[256];
  std::memcpy(password, data + 2, passwordLength);
  password[passwordLength] = '\0';  // a zero byte inside just shortens it
  const std::uint8_t* cipher = data + 2 + passwordLength;
  const std::size_t cipherSize = size - 2 - passwordLength;

  FuzzSource source(cipher, cipherSize, kChunks[(flags >> 1) & 7]);
  source.PrepareBSHF(password);
  ERISADecodeContext chained(0x10000);
  ERISADecodeContext* reader = &source;
  if (flags & 1) {
    chained.AttachContext(&source);
    chained.PrepareERISA();
    reader = &chained;
  }
  const std::uint32_t request = kRequests[(flags >> 4) & 7];
  static std::uint8_t out[65536];
  std::size_t total = 0;
  // Plain deciphering ends with the input; ERISA output is bounded to keep runs short.
  while (total < (std::size_t(1) << 22)) {
    std::uint32_t got = reader->Decode(out, request);
    if (got > request) __builtin_trap();
    total += got;
    if (got < request) break;
  }
  if (!(flags & 1) && total > cipherSize) __builtin_trap();
  return 0;
}
