// ESLSha256: the library's one SHA-256, streaming or in one call. It uses the processor's
// SHA instructions when they are enabled and pass a check at first use, else a portable path;
// both give the same digests.
#pragma once
#include <cstddef>
#include <cstdint>

class ESLSha256 {
 public:
  static constexpr std::size_t kDigestBytes = 32;
  static constexpr std::size_t kBlockBytes = 64;

  ESLSha256() { Init(); }
  // Starts a new message; the path (instructions or portable) is chosen here, from the
  // processor type enabled at this moment.
  void Init();
  void Update(const void* data, std::size_t bytes);
  // Writes the digest; the object then needs Init before it hashes again.
  void Final(std::uint8_t digest[kDigestBytes]);

  static void Digest(const void* data, std::size_t bytes, std::uint8_t digest[kDigestBytes]);
  // True when messages started now take the SHA instruction path.
  static bool UsesProcessorInstructions();

 private:
  typedef void (*CompressBlocks)(std::uint32_t state[8], const std::uint8_t* blocks,
                                 std::size_t count);
  std::uint32_t m_state[8];
  std::uint64_t m_length;  // message bytes so far
  std::uint8_t m_pending[kBlockBytes];
  std::size_t m_pendingBytes;
  CompressBlocks m_compress;
};
