#include "archive/bshf_buffer.h"

#include "core/heap.h"
#include "core/processor.h"

ESL_IMPLEMENT_TYPE_INFO(ERIBshfBuffer, "ERIBshfBuffer")

// These two values are part of the archive format as this library writes it: archives
// enciphered without a password, or with one shorter than 32 bytes, read back only with the
// same values. Never change the defaults.
const char* const ERIBshfBuffer::DefaultPasswordValue = "E";
const std::uint8_t ERIBshfBuffer::DefaultKeyFillerValue = 0x5A;

namespace {

char g_defaultPassword[ERIBshfBuffer::MaxDefaultPassword + 1] = "E";
std::uint8_t g_keyFiller = ERIBshfBuffer::DefaultKeyFillerValue;

inline bool TestBit(const std::uint8_t* bits, std::uint32_t n) {
  return (bits[n >> 3] & (0x80u >> (n & 7))) != 0;
}

inline void SetBit(std::uint8_t* bits, std::uint32_t n) {
  bits[n >> 3] = static_cast<std::uint8_t>(bits[n >> 3] | (0x80u >> (n & 7)));
}

}  // namespace

const char* ERIBshfBuffer::GetDefaultPassword() { return g_defaultPassword; }

int ERIBshfBuffer::SetDefaultPassword(const char* password) {
  if (!password || !*password) return 1;
  std::uint32_t length = 0;
  while (password[length]) {
    if (++length > MaxDefaultPassword) return 1;
  }
  ESLMoveMemory(g_defaultPassword, password, length);
  g_defaultPassword[length] = '\0';
  return 0;
}

std::uint8_t ERIBshfBuffer::GetKeyFiller() { return g_keyFiller; }

void ERIBshfBuffer::SetKeyFiller(std::uint8_t filler) { g_keyFiller = filler; }

ERIBshfBuffer::ERIBshfBuffer() : m_keyIndex(0) {
  ESLFillMemory(m_output, 0, sizeof(m_output));
  ESLFillMemory(m_input, 0, sizeof(m_input));
  ESLFillMemory(m_usedMap, 0, sizeof(m_usedMap));
}

ERIBshfBuffer::~ERIBshfBuffer() {
  if (m_permutations) eslHeapFree(nullptr, m_permutations, 0);
}

std::uint32_t ERIBshfBuffer::GetKeyLength() const { return m_key.GetLength(); }

const std::uint8_t* ERIBshfBuffer::GetKeyBytes() const {
  return reinterpret_cast<const std::uint8_t*>(m_key.GetText());
}

void ERIBshfBuffer::SetupKey(const char* password) {
  if (!password || !*password) password = g_defaultPassword;
  m_key = password;
  m_keyIndex = 0;
  std::uint32_t length = m_key.GetLength();
  if (length >= MinimumKeyBytes) {
    BuildPermutations();
    return;
  }

  m_key += static_cast<char>(g_keyFiller);
  const std::uint32_t seed = length + 1;  // L: the password and the filler
  for (std::uint32_t i = seed; i < MinimumKeyBytes; ++i) {
    const std::uint8_t* key = GetKeyBytes();
    m_key += static_cast<char>((key[i - 1] + key[i % seed]) & 0xFF);
  }
  BuildPermutations();
}

void ERIBshfBuffer::SetKeyBytes(const std::uint8_t* key, std::uint32_t length) {
  m_key = EString(reinterpret_cast<const char*>(key), static_cast<std::int32_t>(length));
  m_keyIndex = 0;
  BuildPermutations();
}

void ERIBshfBuffer::BuildPermutations() {
  if (m_permutations) eslHeapFree(nullptr, m_permutations, 0);
  m_permutations = nullptr;
  const std::uint32_t keyLength = GetKeyLength();
  if (keyLength == 0 || keyLength > MaxCachedKey) return;
  m_permutations = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, keyLength * 256, 0));
  if (!m_permutations) return;  // the walk does without
  for (std::uint32_t start = 0; start < keyLength; ++start)
    GetPermutation(start, m_permutations + start * 256);
}

// One walk of 256 steps. `assign(i, p)` is told that step i chose bit p. The used map marks
// chosen bits; a byte whose 8 bits are all used is skipped whole, which keeps the walk short
// once the map fills up.
template <typename Assign>
void ERIBshfBuffer::Walk(std::uint32_t start, std::uint8_t* used, Assign assign) const {
  static const std::uint8_t kNoKey = 0;  // a buffer never set up walks as if keyed with 0
  const std::uint8_t* key = GetKeyBytes();
  std::uint32_t keyLength = GetKeyLength();
  if (keyLength == 0) {
    key = &kNoKey;
    keyLength = 1;
  }
  ESLFillMemory(used, 0, BlockBytes);
  std::uint32_t k = start % keyLength;
  std::uint32_t p = 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    p = (p + key[k]) & 0xFF;
    if (++k == keyLength) k = 0;
    while (used[p >> 3] == 0xFF) p = (p + 8) & 0xFF;
    // Past the last bit of a byte the walk goes on at the first bit of the byte after the
    // next; going round the bytes of one parity it comes back to this byte's free bit.
    while (TestBit(used, p)) p = (p & 7) == 7 ? (p + 9) & 0xFF : p + 1;
    SetBit(used, p);
    assign(i, p);
  }
}

std::uint32_t ERIBshfBuffer::AdvanceKeyIndex() {
  const std::uint32_t keyLength = GetKeyLength() ? GetKeyLength() : 1;
  std::uint32_t start = static_cast<std::uint32_t>(m_keyIndex) % keyLength;
  std::uint32_t next = start + 1;
  m_keyIndex = static_cast<std::int32_t>(next == keyLength ? 0 : next);
  return start;
}

void ERIBshfBuffer::GetPermutation(std::uint32_t start, std::uint8_t pi[256]) const {
  std::uint8_t used[BlockBytes];
  Walk(start, used,
       [pi](std::uint32_t i, std::uint32_t p) { pi[i] = static_cast<std::uint8_t>(p); });
}

const std::uint8_t* ERIBshfBuffer::PermutationFor(std::uint32_t start, std::uint8_t scratch[256]) {
  if (m_permutations) return m_permutations + start * 256;
  GetPermutation(start, scratch);
  return scratch;
}

void ERIBshfBuffer::EncipherBlock() {
  std::uint8_t scratch[256];
  const std::uint8_t* pi = PermutationFor(AdvanceKeyIndex(), scratch);
  for (std::uint32_t byte = 0; byte < BlockBytes; ++byte) {
    const std::uint8_t* p = pi + byte * 8;
    std::uint32_t out = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      out = (out << 1) | (TestBit(m_input, p[bit]) ? 1u : 0u);
    m_output[byte] = static_cast<std::uint8_t>(out);
  }
  // A finished walk has assigned every bit.
  ESLFillMemory(m_usedMap, 0xFF, sizeof(m_usedMap));
}

void ERIBshfBuffer::DecipherBlock() {
  std::uint8_t scratch[256];
  const std::uint8_t* pi = PermutationFor(AdvanceKeyIndex(), scratch);
  ESLFillMemory(m_output, 0, sizeof(m_output));
  for (std::uint32_t byte = 0; byte < BlockBytes; ++byte) {
    const std::uint32_t in = m_input[byte];
    if (!in) continue;
    const std::uint8_t* p = pi + byte * 8;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      if (in & (0x80u >> bit)) SetBit(m_output, p[bit]);
    }
  }
  ESLFillMemory(m_usedMap, 0xFF, sizeof(m_usedMap));
}
