/*
 * Turns a byte stream into a SHA-256 digest by running 64-byte blocks through one of two
 * interchangeable compression functions. Init loads the starting state and stores the chosen
 * function in the object, Update feeds it whole blocks and holds back the remainder, and Final
 * pads that remainder and writes the state out. Both functions take and return the state as eight
 * words in a to h order, so the rest of the class does not depend on the choice.
 */
#include "core/sha256.h"

#include <cstring>

#include "core/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ESL_SHA_INSTRUCTIONS 1
#endif

namespace {

const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must stay between 1 and 31; at 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One round with the eight working variables named in their rotated roles, so that the
// compiler keeps them in registers instead of shifting them along each round.
#define ESL_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                       \
  do {                                                                                    \
    const std::uint32_t t1 =                                                              \
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + k[i] + w[i]; \
    d += t1;                                                                              \
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));        \
  } while (0)

void CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  const std::uint32_t* k = kRoundConstants;
  for (; count; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = blocks + 4 * i;
      // Message words are big-endian whatever the host order: bytes 61 62 63 80 give 0x61626380.
      w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
             (std::uint32_t(p[2]) << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each round moves the roles by one name, so after eight the names fit their roles again and
    // the loop body can repeat. That is also why a to h can be added back to state[0] to state[7]
    // in plain order.
    for (int i = 0; i < 64; i += 8) {
      ESL_SHA256_ROUND(a, b, c, d, e, f, g, h, i);
      ESL_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
      ESL_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
      ESL_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
      ESL_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
      ESL_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
      ESL_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
      ESL_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}
#undef ESL_SHA256_ROUND

#if ESL_SHA_INSTRUCTIONS
// The instructions keep the state as the pairs ABEF and CDGH; each sha256rnds2 does two
// rounds, so four message words take two of them.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressInstructions(std::uint32_t state[8],
                                                                      const std::uint8_t* blocks,
                                                                      std::size_t count) {
  // Reverses the bytes within each 32-bit lane, since the message is big-endian and the load is
  // little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Lane names in these comments run from the highest lane to the lowest. The first load holds
  // DCBA and is shuffled to CDAB; the second, HGFE, becomes EFGH, and the two are then recombined
  // by halves.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; count; --count, blocks += 64) {
    const __m128i abefSaved = state0, cdghSaved = state1;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                                byteSwap);
    }
    // Four rounds per group. msg is a ring of four vectors: the first four groups use the loaded
    // block, and later ones overwrite the oldest vector, so 16 words of schedule are enough.
    for (int group = 0; group < 16; ++group) {
      __m128i& words = msg[group & 3];
      if (group >= 4) {
        // W[t..t+3] from W[t-16..t-1]: msg[group & 3] still holds W[t-16..t-13].
        const __m128i prev1 = msg[(group - 1) & 3], prev2 = msg[(group - 2) & 3];
        const __m128i prev3 = msg[(group - 3) & 3];
        __m128i sum = _mm_sha256msg1_epu32(words, prev3);
        // Adds W[t-7..t-4], which straddles the two previous vectors. sha256msg2 must come last
        // because it works on the finished sums; it takes W[t-2] and W[t-1] from prev1.
        sum = _mm_add_epi32(sum, _mm_alignr_epi8(prev1, prev2, 4));
        words = _mm_sha256msg2_epu32(sum, prev1);
      }
      __m128i k = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
      // After two rounds the old ABEF is the new CDGH, so only the new ABEF is computed, into the
      // register that held CDGH. The second call does the same with the registers exchanged, which
      // puts both back in their places.
      state1 = _mm_sha256rnds2_epu32(state1, state0, k);
      // sha256rnds2 reads only the two low lanes, so the upper pair moves down for the other two
      // rounds.
      k = _mm_shuffle_epi32(k, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, k);
    }
    state0 = _mm_add_epi32(state0, abefSaved);
    state1 = _mm_add_epi32(state1, cdghSaved);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// A processor (or an emulator) may report the instructions and get them wrong; a patch
// checked with a wrong digest is refused everywhere, so the path proves itself once.
bool InstructionsAgreeWithPortablePath() {
  std::uint8_t blocks[3 * 64];
  // A fixed pattern (11, 48, 85 and so on, modulo 256); three blocks also exercise the state
  // carried from one block to the next.
  for (std::size_t i = 0; i < sizeof blocks; ++i) blocks[i] = std::uint8_t(i * 37 + 11);
  std::uint32_t portable[8], instructions[8];
  std::memcpy(portable, kInitialState, sizeof portable);
  std::memcpy(instructions, kInitialState, sizeof instructions);
  CompressPortable(portable, blocks, 3);
  CompressInstructions(instructions, blocks, 3);
  return std::memcmp(portable, instructions, sizeof portable) == 0;
}
#endif

bool InstructionsUsable() {
#if ESL_SHA_INSTRUCTIONS
  // The flag is tested first so that the instructions do not run when it is off. It is read on
  // every call, while the comparison runs once and its result is kept.
  if (!(glsGetEnabledProcessorType() & GLS_PROCESSOR_SHA)) return false;
  static const bool agree = InstructionsAgreeWithPortablePath();
  return agree;
#else
  return false;
#endif
}

}  // namespace

void ESLSha256::Init() {
  std::memcpy(m_state, kInitialState, sizeof m_state);
  m_length = 0;
  m_pendingBytes = 0;
#if ESL_SHA_INSTRUCTIONS
  m_compress = InstructionsUsable() ? CompressInstructions : CompressPortable;
#else
  m_compress = CompressPortable;
#endif
}

void ESLSha256::Update(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_length += bytes;
  // With 60 bytes pending and 100 new ones, 4 complete the block, 64 are compressed straight from
  // the input and 32 stay pending. Fewer than 64 bytes are pending after each call, which Final
  // relies on.
  if (m_pendingBytes) {
    const std::size_t take =
        bytes < kBlockBytes - m_pendingBytes ? bytes : kBlockBytes - m_pendingBytes;
    std::memcpy(m_pending + m_pendingBytes, p, take);
    m_pendingBytes += take;
    p += take;
    bytes -= take;
    if (m_pendingBytes < kBlockBytes) return;
    m_compress(m_state, m_pending, 1);
    m_pendingBytes = 0;
  }
  if (bytes >= kBlockBytes) {
    m_compress(m_state, p, bytes / kBlockBytes);
    p += bytes / kBlockBytes * kBlockBytes;
    bytes %= kBlockBytes;
  }
  if (bytes) {
    std::memcpy(m_pending, p, bytes);
    m_pendingBytes = bytes;
  }
}

void ESLSha256::Final(std::uint8_t digest[kDigestBytes]) {
  const std::uint64_t bits = m_length * 8;
  std::uint8_t tail[2 * kBlockBytes] = {};
  std::memcpy(tail, m_pending, m_pendingBytes);
  tail[m_pendingBytes] = 0x80;
  // The padding needs 9 bytes, the 0x80 marker and a 64-bit length: 55 pending bytes still fit one
  // block, 56 take two.
  const std::size_t tailBytes = m_pendingBytes + 9 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
  // The bit count goes big-endian into the last 8 bytes; a 3-byte message ends in 0x18.
  for (int i = 0; i < 8; ++i) tail[tailBytes - 1 - i] = std::uint8_t(bits >> (8 * i));
  m_compress(m_state, tail, tailBytes / kBlockBytes);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = std::uint8_t(m_state[i] >> 24);
    digest[4 * i + 1] = std::uint8_t(m_state[i] >> 16);
    digest[4 * i + 2] = std::uint8_t(m_state[i] >> 8);
    digest[4 * i + 3] = std::uint8_t(m_state[i]);
  }
  m_pendingBytes = 0;
}

void ESLSha256::Digest(const void* data, std::size_t bytes, std::uint8_t digest[kDigestBytes]) {
  ESLSha256 hash;
  hash.Update(data, bytes);
  hash.Final(digest);
}

bool ESLSha256::UsesProcessorInstructions() { return InstructionsUsable(); }
