#include "archive/erisa_encoder.h"

#include <climits>
#include <cstddef>
#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "archive/bshf_buffer.h"
#include "core/heap.h"
#include "core/processor.h"
#include "io/file_object.h"

ESL_IMPLEMENT_TYPE_INFO(ERISAEncodeContext, "ERISAEncodeContext")

namespace {
// At least one word, so that storing a word never passes the buffer's end.
std::uint32_t BufferCapacity(std::uint32_t size) {
  std::uint32_t capacity = (size + 3u) & ~3u;
  return capacity < 4 ? 4 : capacity;
}

const std::uint32_t MaxCopyLength = 255;

// Of 8 consecutive occurrence slots, those (bits 2i and 2i + 1 for slot i) that could give
// a match longer than `best`: more than `best` bytes written after the position, and either
// fewer than 4 written (their following bytes are not known yet) or following bytes that
// agree with the input's head under headMask. The caller checks each candidate fully.
#if defined(__i386__) || defined(__x86_64__)
// On x86-64 SSE2 is part of the base instruction set, so the vector helpers may be inlined
// into code built for the base set; on i686 they stay separate functions.
#if defined(__x86_64__)
#define ESL_SSE2_HELPER __attribute__((target("sse2"), always_inline)) inline
#else
#define ESL_SSE2_HELPER __attribute__((target("sse2")))
#endif
ESL_SSE2_HELPER
unsigned MatchCandidates(const std::uint32_t* following, const std::uint16_t* positions,
                         std::uint32_t head, std::uint32_t headMask, std::uint32_t here,
                         std::uint32_t best) {
  const __m128i h = _mm_set1_epi32(static_cast<int>(head));
  const __m128i m = _mm_set1_epi32(static_cast<int>(headMask));
  const __m128i zero = _mm_setzero_si128();
  const __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(following));
  const __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(following + 4));
  const __m128i a0 = _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(f0, h), m), zero);
  const __m128i a1 = _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(f1, h), m), zero);
  const __m128i agree = _mm_packs_epi32(a0, a1);  // 8 x 16 bits, all ones or zero
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions));
  // (here - p - 1) mod 65,536, the bytes written after each position, in 16-bit lanes.
  const __m128i written = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(here - 1)), p);
  const __m128i longer = _mm_xor_si128(
      _mm_cmpeq_epi16(_mm_subs_epu16(written, _mm_set1_epi16(static_cast<short>(best))), zero),
      _mm_set1_epi16(-1));
  const __m128i unknown = _mm_cmpeq_epi16(_mm_subs_epu16(written, _mm_set1_epi16(3)), zero);
  const __m128i candidate = _mm_and_si128(longer, _mm_or_si128(agree, unknown));
  return static_cast<unsigned>(_mm_movemask_epi8(candidate));
}
// ERISAFrequencyModel::Find, 8 entries at a time: the first entry holding `symbol`, or -1.
// Reads up to 7 entries past the last one in use (still inside the model: its slots follow)
// and ignores them.
ESL_SSE2_HELPER int FindSymbol(const ERISAFrequencyModel& model, int symbol) {
  static_assert(sizeof(ERISAFrequencyModel::Entry) == 4,
                "entries are count and symbol, 16 bits each");
  static_assert(offsetof(ERISAFrequencyModel, slots) ==
                    offsetof(ERISAFrequencyModel, entries) + sizeof model.entries,
                "the slots follow the entries");
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(symbol));
  const std::uint32_t count = model.entryCount;
  const auto* entries = reinterpret_cast<const std::uint8_t*>(model.entries);
  for (std::uint32_t i = 0; i < count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4 * i + 16));
    std::uint32_t hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, wanted))) |
                         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(b, wanted)))
                             << 16;
    hits &= 0xCCCCCCCCu;  // the symbol halves: bytes 2 and 3 of each entry
    if (hits) {
      const std::uint32_t at = i + (static_cast<std::uint32_t>(__builtin_ctz(hits)) >> 2);
      return at < count ? static_cast<int>(at) : -1;
    }
  }
  return -1;
}
// ERISAFrequencyModel::CumulativeCount without loops: the block sums before the entry's
// block and the counts before it within the block, each as a masked sum of 16 lanes.
__attribute__((target("sse2"))) std::uint32_t CumulativeCount(const ERISAFrequencyModel& model,
                                                              std::uint32_t index) {
  static_assert(ERISAFrequencyModel::BlockSize == 16 && ERISAFrequencyModel::BlockCount == 17,
                "16 block sums and 16 counts per block");
  const std::uint32_t block = index >> ERISAFrequencyModel::BlockShift;
  const std::uint32_t within = index & (ERISAFrequencyModel::BlockSize - 1);
  const __m128i lane0 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i lane1 = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  // Block 16 exists only for entry 256, whose sum before it is that of blocks 0-15.
  const __m128i blocks = _mm_set1_epi16(static_cast<short>(block));
  const __m128i s0 =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(model.blockSums)),
                    _mm_cmpgt_epi16(blocks, lane0));
  const __m128i s1 =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(model.blockSums + 8)),
                    _mm_cmpgt_epi16(blocks, lane1));
  // The counts are the low halves of the entries; reads past the last entry stay in the
  // model (its slots follow) and are masked off.
  const auto* e = reinterpret_cast<const std::uint8_t*>(model.entries +
                                                        (block << ERISAFrequencyModel::BlockShift));
  const __m128i countMask = _mm_set1_epi32(0xFFFF);
  const __m128i c0 = _mm_packs_epi32(
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)), countMask),
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16)), countMask));
  const __m128i c1 = _mm_packs_epi32(
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 32)), countMask),
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 48)), countMask));
  const __m128i before = _mm_set1_epi16(static_cast<short>(within));
  const __m128i k0 = _mm_and_si128(c0, _mm_cmpgt_epi16(before, lane0));
  const __m128i k1 = _mm_and_si128(c1, _mm_cmpgt_epi16(before, lane1));
  // Every value is below 2^15, so 16-bit pairs add into 32-bit lanes without loss.
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(s0, ones), _mm_madd_epi16(s1, ones)),
                              _mm_add_epi32(_mm_madd_epi16(k0, ones), _mm_madd_epi16(k1, ones)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}
#else
int FindSymbol(const ERISAFrequencyModel& model, int symbol) { return model.Find(symbol); }
std::uint32_t CumulativeCount(const ERISAFrequencyModel& model, std::uint32_t index) {
  return model.CumulativeCount(index);
}
unsigned MatchCandidates(const std::uint32_t*, const std::uint16_t*, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::uint32_t) {
  return 0xFFFF;  // no vector unit: every slot goes to the full check
}
#endif
const std::uint32_t NoCandidate = INT32_MAX;

}  // namespace

ERISAEncodeContext::ERISAEncodeContext(std::uint32_t bufferSize)
    : m_bufferCapacity(BufferCapacity(bufferSize)) {
  m_outputBuffer = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, m_bufferCapacity, 0));
}

void ERISAMatchIndex::Reset() {
  ESLFillMemory(inWindow, 0, sizeof inWindow);
  ESLFillMemory(recentValue, 0, sizeof recentValue);
  ESLFillMemory(recentSlot, 0, sizeof recentSlot);
  recentIndex = 0;
}

ERISAEncodeContext::~ERISAEncodeContext() {
  if (m_outputBuffer) eslHeapFree(nullptr, m_outputBuffer, 0);
  if (m_matchIndex) eslHeapFree(nullptr, m_matchIndex, 0);
  m_models.Release();
  delete m_bshfBuffer;
}

void ERISAEncodeContext::AttachFile(ESLFileObject* file) {
  m_sinkFile = file;
  m_sinkContext = nullptr;
}

void ERISAEncodeContext::AttachContext(ERISAEncodeContext* context) {
  m_sinkContext = context;
  m_sinkFile = nullptr;
}

std::uint32_t ERISAEncodeContext::WriteNextData(const void* buffer, std::uint32_t bytes) {
  if (m_sinkFile) return m_sinkFile->Write(buffer, bytes);
  // A context writing into itself would recurse without end.
  if (m_sinkContext && m_sinkContext != this) return m_sinkContext->Encode(buffer, bytes);
  ESLTrace("警告：WriteNextData 関数がオーバーライドされていません。\n");
  return 0;
}

std::uint32_t ERISAEncodeContext::Encode(const void* buffer, std::uint32_t bytes) {
  // An unprepared sink accepts nothing: its writer sees a write failure.
  if (!m_encodeRoutine) return 0;
  return (this->*m_encodeRoutine)(buffer, bytes);
}

int ERISAEncodeContext::Finish() {
  if (!m_finishRoutine) return 1;
  return (this->*m_finishRoutine)();
}

void ERISAEncodeContext::DiscardOutput() {
  m_bitsHeld = 0;
  m_accumulator = 0;
  m_bufferFill = 0;
  m_writeFailed = false;
  m_bshfFillCount = 0;
}

bool ERISAEncodeContext::StoreBytes(const std::uint8_t* bytes, std::uint32_t count) {
  while (count > 0) {
    if (m_writeFailed) return false;
    std::uint32_t room = m_bufferCapacity - m_bufferFill;
    std::uint32_t k = count < room ? count : room;
    ESLMoveMemory(m_outputBuffer + m_bufferFill, bytes, k);
    m_bufferFill += k;
    bytes += k;
    count -= k;
    if (m_bufferFill == m_bufferCapacity) {
      if (WriteNextData(m_outputBuffer, m_bufferFill) < m_bufferFill) {
        m_writeFailed = true;  // the buffer stays full; nothing more is stored
        return false;
      }
      m_bufferFill = 0;
    }
  }
  return !m_writeFailed;
}

bool ERISAEncodeContext::FlushBuffer() {
  if (m_writeFailed) return false;
  if (WriteNextData(m_outputBuffer, m_bufferFill) < m_bufferFill) {
    m_writeFailed = true;
    return false;
  }
  m_bufferFill = 0;
  return true;
}

void ERISAEncodeContext::StoreWord(std::uint32_t word) {
  if (m_bufferFill + 4 < m_bufferCapacity) {
    std::uint8_t* p = m_outputBuffer + m_bufferFill;
    p[0] = static_cast<std::uint8_t>(word >> 24);
    p[1] = static_cast<std::uint8_t>(word >> 16);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
    m_bufferFill += 4;
    return;
  }
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
      static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
  StoreBytes(bytes, 4);
}

void ERISAEncodeContext::PutBits(std::uint32_t value, std::uint32_t n) {
  const std::uint64_t mask = (std::uint64_t(1) << n) - 1;
  std::uint64_t bits = (std::uint64_t(m_accumulator) << n) | (value & mask);
  std::uint32_t held = m_bitsHeld + n;
  if (held >= 32) {
    held -= 32;
    StoreWord(static_cast<std::uint32_t>(bits >> held));
    bits &= (std::uint64_t(1) << held) - 1;
  }
  m_accumulator = static_cast<std::uint32_t>(bits);
  m_bitsHeld = held;
}

void ERISAEncodeContext::PutRepeatedBits(std::uint32_t bit, std::int32_t n) {
  while (n > 0) {
    std::uint32_t k = n < 16 ? static_cast<std::uint32_t>(n) : 16;
    PutBits(bit ? 0xFFFFu : 0u, k);
    n -= static_cast<std::int32_t>(k);
  }
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline std::uint16_t*
ERISAEncodeContext::EntryIndexOf(const ERISAFrequencyModel& model) {
  if (&model == &m_models.pool->root) return m_entryIndex[0];
  const std::ptrdiff_t flat = &model - m_models.flat;
  if (flat >= 0 && flat < 3) return m_entryIndex[1 + flat];
  return nullptr;
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int
ERISAEncodeContext::FindEntry(const ERISAFrequencyModel& model, int symbol) {
  if (const std::uint16_t* index = EntryIndexOf(model)) {
    const std::uint16_t i = index[symbol + 1];
    return i == ERISAFrequencyModel::NoEntry ? -1 : i;
  }
  if (m_vectorSearch) return FindSymbol(model, symbol);
  return model.Find(symbol);
}

std::uint32_t ERISAEncodeContext::SymbolCost(const ERISAFrequencyModel& model, int symbol) {
  const int i = FindEntry(model, symbol);
  return model.CostOfCount(i >= 0 ? model.entries[i].count : 0);
}

void ERISAEncodeContext::EncodeEntry(ERISAFrequencyModel& model, std::uint32_t index) {
  const std::uint32_t total = model.total;
  const std::uint32_t cum =
      m_vectorSearch ? CumulativeCount(model, index) : model.CumulativeCount(index);
  const std::uint32_t count = model.entries[index].count;

  std::uint32_t range = m_range;
  std::uint32_t low = m_low + ((cum & 0xFFFF) * range + total - 1) / total;
  range = count * range / total;

  std::uint32_t hold = m_hold;
  if (low >= 0x10000) {
    // The carry reaches the hold; out of it, the held-back 0 and its 1s become 1 and 0s.
    ++hold;
    if (hold >= 0x10000) {
      PutBits(1, 1);
      if (m_pending > 1) PutRepeatedBits(0, m_pending - 1);
      m_pending = m_pending >= 1 ? 0 : m_pending - 1;
      hold &= 0xFFFF;
    }
    low &= 0xFFFF;
  }
  if (range < 0x8000) {
    // All n doublings at once: hold and low form one 32-bit register whose top n bits leave
    // it, first bit first. Each run of 1 bits adds to pending; each 0 bit writes the held-back
    // 0 and its pending 1s (when one is held) and becomes the held-back 0 itself.
    const std::uint32_t n = static_cast<std::uint32_t>(__builtin_clz(range)) - 16;  // 1..15
    range <<= n;
    const std::uint32_t both = (hold << 16) | low;
    std::uint32_t out = both >> (32 - n) << (32 - n);  // the n leaving bits, at the top
    hold = (both << n) >> 16;
    low = (both << n) & 0xFFFF;
    std::uint32_t left = n;
    while (left > 0) {
      // Below the leaving bits `out` holds 0s, so ~out is never 0 and counts at most `left`.
      const std::uint32_t ones = static_cast<std::uint32_t>(__builtin_clz(~out));
      if (ones >= left) {
        m_pending += static_cast<std::int32_t>(left);
        break;
      }
      m_pending += static_cast<std::int32_t>(ones);
      if (m_pending >= 0) {
        if (m_pending < 32) {
          PutBits((1u << m_pending) - 1, static_cast<std::uint32_t>(m_pending) + 1);
        } else {
          PutBits(0, 1);
          PutRepeatedBits(1, m_pending);
        }
      }
      m_pending = 0;
      out <<= ones + 1;
      left -= ones + 1;
    }
  }
  m_low = low & 0xFFFF;
  m_hold = hold & 0xFFFF;
  m_range = range;
  model.Increment(index, EntryIndexOf(model));
}

void ERISAEncodeContext::EncodeSymbol(ERISAFrequencyModel& model, int symbol) {
  EncodeEntry(model, static_cast<std::uint32_t>(FindEntry(model, symbol)));
}

void ERISAEncodeContext::PrepareERISA(std::uint32_t searchFlags) {
  m_models.Reset();
  if (!m_matchIndex) {
    m_matchIndex =
        static_cast<ERISAMatchIndex*>(eslHeapAllocate(nullptr, sizeof(ERISAMatchIndex), 0));
  }
  m_matchIndex->Reset();
  m_low = 0;
  m_range = 0xFFFF;
  m_hold = 0;
  m_pending = -1;
  m_searchFlags = searchFlags;
  m_vectorSearch = (glsGetEnabledProcessorType() & GLS_PROCESSOR_SSE2) != 0;
  m_models.pool->root.BuildEntryIndex(m_entryIndex[0]);
  for (int i = 0; i < 3; ++i) m_models.flat[i].BuildEntryIndex(m_entryIndex[1 + i]);
  m_encodeRoutine = &ERISAEncodeContext::EncodeERISA;
  m_finishRoutine = &ERISAEncodeContext::FinishERISA;
}

std::uint32_t ERISAEncodeContext::LiteralCostAtMost(const std::uint8_t* input, std::uint32_t length,
                                                    std::uint32_t bound) {
  ERISAHistory& history = *m_models.history;
  ERISAModelPool& pool = *m_models.pool;
  std::uint8_t ring[4] = {history.ring[0], history.ring[1], history.ring[2], history.ring[3]};
  std::uint32_t ringIndex = history.ringIndex;
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint32_t depth;
    const ERISAFrequencyModel* m = pool.Select(ring, ringIndex, depth);
    const std::uint8_t c = input[i];
    ring[ringIndex] = c;
    ringIndex = (ringIndex + 1) & 3;
    int e = FindEntry(*m, c);
    if (e >= 0) {
      sum += m->CostOfCount(m->entries[e].count);
    } else {
      sum += SymbolCost(*m, ERISA_ESCAPE) + SymbolCost(pool.root, c);
    }
    // Only "cheaper than the candidate or not" is asked, so the sum may stop here.
    if (sum >= bound) break;
  }
  return sum;
}

std::uint32_t ERISAEncodeContext::LongestMatch(const std::uint8_t* input, std::uint32_t remaining,
                                               std::uint8_t previous, int& bestIndex) const {
  const ERISAHistory& history = *m_models.history;
  const ERISAMatchIndex& index = *m_matchIndex;
  const ERISAHistory::OccurrenceRow& row = history.rows[previous];
  const std::uint32_t* const following = index.following[previous];
  const std::uint8_t* const bytes = history.bytes;
  const std::uint16_t* const positions = row.positions;
  const std::uint32_t here = history.position;
  const std::uint32_t maxLength = remaining < MaxCopyLength ? remaining : MaxCopyLength;
  std::uint32_t best = 0;
  // Only a longer match can win, so a candidate must agree with the input up to offset
  // `best`. Reads reach at most 255 bytes past a position, within the history's mirrored tail.
  std::uint32_t head = 0;  // the input's first (up to) 4 bytes, little-endian
  for (std::uint32_t i = 0; i < 4 && i < remaining; ++i) head |= std::uint32_t(input[i]) << (8 * i);
  std::uint32_t headMask = 0xFF;  // the bytes of `head` a longer match must agree on

  // Measures the match after p (at most `limit` bytes) and keeps it when it is longer; true
  // once no match can be longer.
  auto measure = [&](std::uint32_t k, std::uint32_t p, std::uint32_t limit)
                     __attribute__((always_inline))
                         ->bool {
    const std::uint8_t* source = bytes + p + 1;
    std::uint32_t length = 0;
    while (length < limit && input[length] == source[length]) ++length;
    if (length <= best) return false;
    best = length;
    bestIndex = static_cast<int>(k);
    if (best >= maxLength) return true;
    headMask = best >= 3 ? 0xFFFFFFFFu : (1u << (8 * (best + 1))) - 1;
    return false;
  };
  auto consider = [&](std::uint32_t k, std::uint32_t slot) __attribute__((always_inline))
                      ->bool {  // true: cannot get longer
    const std::uint32_t p = positions[slot];
    const std::uint32_t written = (here - p - 1) & ERISAHistory::Mask;  // bytes after p
    const std::uint32_t limit = written < maxLength ? written : maxLength;
    if (limit <= best) return false;
    if (written >= 4) {
      if ((following[slot] ^ head) & headMask) return false;
      if (best >= 4 && bytes[p + 1 + best] != input[best]) return false;
    } else if (bytes[p + 1 + best] != input[best]) {
      return false;
    }
    return measure(k, p, limit);
  };

  // Occurrence k is in slot (row.next - k) mod 256. The most recent index.inWindow ones are
  // inside the window, so their position still holds `previous`: slots row.next - 1 down to
  // 0, then 255 down. The vector scan only narrows down which of them `consider` looks at,
  // in the same order.
  const std::uint32_t inWindow = index.inWindow[previous] < 255 ? index.inWindow[previous] : 255;
  const std::uint32_t nextSlot = row.next;
  const bool vector = m_vectorSearch;
  auto scan = [&](int high, int low, std::uint32_t firstK) -> bool {
    int slot = high;
    if (vector) {
      // 16 slots per test of the mask: candidates are few, and each test is a branch.
      for (; slot - 15 >= low; slot -= 16) {
        std::uint32_t mask =
            MatchCandidates(following + slot - 7, positions + slot - 7, head, headMask, here, best)
                << 16 |
            MatchCandidates(following + slot - 15, positions + slot - 15, head, headMask, here,
                            best);
        while (mask) {
          const int bit = (31 - __builtin_clz(mask)) >> 1;
          mask &= ~(3u << (2 * bit));
          const int at = slot - 15 + bit;
          if (consider(firstK + static_cast<std::uint32_t>(high - at),
                       static_cast<std::uint32_t>(at)))
            return true;
        }
      }
    }
    for (; slot >= low; --slot) {
      if (consider(firstK + static_cast<std::uint32_t>(high - slot),
                   static_cast<std::uint32_t>(slot)))
        return true;
    }
    return false;
  };
  const std::uint32_t firstRun = inWindow < nextSlot ? inWindow : nextSlot;
  if (firstRun && scan(static_cast<int>(nextSlot) - 1, static_cast<int>(nextSlot - firstRun), 1))
    return best;
  if (inWindow > firstRun && scan(255, static_cast<int>(256 - (inWindow - firstRun)), firstRun + 1))
    return best;
  std::uint32_t k = inWindow + 1;
  // Older ones may be overwritten: the search ends at the first whose position no longer
  // holds the previous byte. Their following bytes are not known, so the history is read.
  for (; k <= 255; ++k) {
    const std::uint32_t p = positions[static_cast<std::uint8_t>(row.next - k)];
    if (bytes[p] != previous) return best;
    const std::uint32_t written = (here - p - 1) & ERISAHistory::Mask;
    const std::uint32_t limit = written < maxLength ? written : maxLength;
    if (limit <= best || bytes[p + 1 + best] != input[best]) continue;
    if (measure(k, p, limit)) return best;
  }
  return best;
}

std::uint32_t ERISAEncodeContext::EncodeERISA(const void* buffer, std::uint32_t bytes) {
  if (!m_models.pool) return 0;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(buffer);
  ERISAHistory& history = *m_models.history;
  ERISAModelPool& pool = *m_models.pool;
  ERISAFrequencyModel& root = pool.root;
  std::uint32_t pos = 0;

  while (pos < bytes) {
    const std::uint32_t remaining = bytes - pos;
    const std::uint32_t maxLength = remaining < MaxCopyLength ? remaining : MaxCopyLength;
    std::uint32_t depth;
    ERISAFrequencyModel* q = pool.Select(history.ring, history.ringIndex, depth);
    const std::uint8_t f = history.LastByte();

    std::uint32_t run = 0;
    if (m_searchFlags & ERISA_SEARCH_RUN) {
      while (run < maxLength && in[pos + run] == f) ++run;
    }

    std::uint32_t best = 0;
    int bestIndex = -1;
    if (m_searchFlags & ERISA_SEARCH_MATCH) {
      best = LongestMatch(in + pos, remaining, f, bestIndex);
    }

    bool literal = best < 2 && run < 2;
    std::uint32_t length = 0;
    int index = 0;
    if (!literal) {
      std::uint32_t escapeCost = SymbolCost(*q, ERISA_ESCAPE);
      if (q != &root) escapeCost += SymbolCost(root, ERISA_ESCAPE);
      const std::uint32_t copyCost =
          best >= 2
              ? SymbolCost(m_models.CopyIndexModel(), bestIndex) +
                    SymbolCost(m_models.CopyLengthModel(), static_cast<int>(best)) + escapeCost
              : NoCandidate;
      const std::uint32_t runCost =
          run >= 2 ? SymbolCost(m_models.CopyIndexModel(), 0) +
                         SymbolCost(m_models.RunLengthModel(), static_cast<int>(run)) + escapeCost
                   : NoCandidate;
      std::uint32_t cost;
      if (runCost <= copyCost) {
        length = run;
        index = 0;
        cost = runCost;
      } else {
        length = best;
        index = bestIndex;
        cost = copyCost;
      }
      literal = LiteralCostAtMost(in + pos, length, cost) < cost;
    }

    if (!literal) {
      EncodeSymbol(*q, ERISA_ESCAPE);
      if (q != &root) EncodeSymbol(root, ERISA_ESCAPE);
      EncodeSymbol(m_models.CopyIndexModel(), index);
      EncodeSymbol(index == 0 ? m_models.RunLengthModel() : m_models.CopyLengthModel(),
                   static_cast<int>(length));
      for (std::uint32_t j = 0; j < length; ++j) m_matchIndex->Append(history, in[pos + j]);
      pos += length;
      continue;
    }

    const std::uint8_t c = in[pos++];
    m_matchIndex->Append(history, c);
    int e = FindEntry(*q, c);
    if (e >= 0) {
      EncodeEntry(*q, static_cast<std::uint32_t>(e));
    } else {
      EncodeSymbol(*q, ERISA_ESCAPE);
      EncodeSymbol(root, c);
      q->Push(c);
    }
    pool.Grow(q, depth, c, history.ring, history.ringIndex);
  }
  return bytes;
}

int ERISAEncodeContext::FinishERISA() {
  if (m_pending >= 0) {
    PutBits(0, 1);
    PutRepeatedBits(1, m_pending);
  }
  PutBits(m_hold, 16);
  PutBits(m_low, 16);
  if (m_bitsHeld > 0) {
    StoreWord(m_accumulator << (32 - m_bitsHeld));
    m_accumulator = 0;
    m_bitsHeld = 0;
  }
  return FlushBuffer() ? 0 : 1;
}
