#include "archive/erisa_decoder.h"

#include "archive/bshf_buffer.h"
#include "core/heap.h"
#include "core/processor.h"
#include "io/file_object.h"

ESL_IMPLEMENT_TYPE_INFO(ERISADecodeContext, "ERISADecodeContext")

namespace {
// A word always fits in the buffer, so the zero completion of a short refill cannot overrun.
std::uint32_t BufferCapacity(std::uint32_t size) {
  std::uint32_t capacity = (size + 3u) & ~3u;
  return capacity < 4 ? 4 : capacity;
}
}  // namespace

ERISADecodeContext::ERISADecodeContext(std::uint32_t bufferSize)
    : m_bufferCapacity(BufferCapacity(bufferSize)) {
  m_inputBuffer = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, m_bufferCapacity, 0));
}

ERISADecodeContext::~ERISADecodeContext() {
  if (m_inputBuffer) eslHeapFree(nullptr, m_inputBuffer, 0);
  m_models.Release();
  delete m_bshfBuffer;
}

void ERISADecodeContext::AttachFile(ESLFileObject* file) {
  m_sourceFile = file;
  m_sourceContext = nullptr;
}

void ERISADecodeContext::AttachContext(ERISADecodeContext* context) {
  m_sourceContext = context;
  m_sourceFile = nullptr;
}

std::uint32_t ERISADecodeContext::ReadNextData(void* buffer, std::uint32_t bytes) {
  if (m_sourceFile) return m_sourceFile->Read(buffer, bytes);
  // A context reading from itself would recurse without end.
  if (m_sourceContext && m_sourceContext != this) return m_sourceContext->Decode(buffer, bytes);
  ESLTrace("警告：ReadNextData 関数がオーバーライドされていません。\n");
  return 0;
}

std::uint32_t ERISADecodeContext::Decode(void* buffer, std::uint32_t bytes) {
  // An unprepared source has nothing to decode: its reader sees the end of input.
  if (!m_decodeRoutine) return 0;
  return (this->*m_decodeRoutine)(buffer, bytes);
}

void ERISADecodeContext::DiscardInput() {
  m_bitsLeft = 0;
  m_currentWord = 0;
  m_zeroWordSupplied = false;
  m_bytesAvailable = 0;
  m_readPosition = 0;
  m_copyRemaining = 0;
  m_endOfStream = false;
  m_bshfOutputIndex = 32;
}

std::uint32_t ERISADecodeContext::RefillInput() {
  std::uint32_t n = ReadNextData(m_inputBuffer, m_bufferCapacity);
  if (n > m_bufferCapacity) n = m_bufferCapacity;  // an override must not claim more
  m_readPosition = 0;
  m_bytesAvailable = n;
  return n;
}

bool ERISADecodeContext::LoadWord() {
  if (m_bytesAvailable == 0) {
    std::uint32_t n = RefillInput();
    if (n == 0) {
      // One word of zero bits after the end: the decoder loads a word before every symbol,
      // so a stream whose code ends on a word boundary needs one more to give its last
      // symbol. A second end is a real one.
      if (m_zeroWordSupplied) return false;
      m_zeroWordSupplied = true;
      m_currentWord = 0;
      m_bitsLeft = 32;
      return true;
    }
    m_zeroWordSupplied = false;
    while (n & 3) m_inputBuffer[n++] = 0;
    m_bytesAvailable = n;
  }
  const std::uint8_t* p = m_inputBuffer + m_readPosition;
  std::uint32_t word;
  if (m_bytesAvailable >= 4) {
    word = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
    m_readPosition += 4;
    m_bytesAvailable -= 4;
  } else {
    // Only after deciphering left a partial word in the buffer.
    word = 0;
    for (std::uint32_t i = 0; i < m_bytesAvailable; ++i)
      word |= std::uint32_t(p[i]) << (24 - 8 * i);
    m_readPosition += m_bytesAvailable;
    m_bytesAvailable = 0;
  }
  m_currentWord = word;
  m_bitsLeft = 32;
  return true;
}

bool ERISADecodeContext::ReadBits(std::uint32_t n, std::uint32_t& value) {
  std::uint32_t v = 0;
  while (n > 0) {
    if (m_bitsLeft == 0 && !LoadWord()) {
      value = 0;
      return false;
    }
    std::uint32_t take = n < m_bitsLeft ? n : m_bitsLeft;
    if (take == 32) {
      v = m_currentWord;
      m_currentWord = 0;
    } else {
      v = (v << take) | (m_currentWord >> (32 - take));
      m_currentWord <<= take;
    }
    m_bitsLeft -= take;
    n -= take;
  }
  value = v;
  return true;
}

#if defined(__GNUC__)
#define ESL_HOT_INLINE __attribute__((always_inline)) inline
#else
#define ESL_HOT_INLINE inline
#endif

ESL_HOT_INLINE bool ERISADecodeContext::NextWord(CoderState& s) {
  if (m_bytesAvailable >= 4) {
    const std::uint8_t* p = m_inputBuffer + m_readPosition;
    s.word = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
             (std::uint32_t(p[2]) << 8) | p[3];
    m_readPosition += 4;
    m_bytesAvailable -= 4;
  } else {
    if (!LoadWord()) return false;
    s.word = m_currentWord;
  }
  s.bitsLeft = 32;
  return true;
}

ESL_HOT_INLINE int ERISADecodeContext::DecodeIndex(const ERISAFrequencyModel& model,
                                                   CoderState& s) {
  // The word load comes before the symbol, even when the symbol needs no new bits.
  if (s.bitsLeft == 0 && !NextWord(s)) return -1;
  std::uint32_t code = s.code;
  const std::uint32_t range = s.range;
  const std::uint32_t total = model.total;
  // code >= range puts the target at or beyond the total: no entry. Below it, code < 2^16
  // and total <= 2^13, so 32-bit products are exact.
  if (code >= range) return -1;

  // The entry of target = code * total / range, found without the division.
  std::uint32_t cum = 0;
  const int found = model.FindScaled(code * total, range, cum);
  if (found < 0) return -1;
  const std::uint32_t i = static_cast<std::uint32_t>(found);
  const std::uint32_t count = model.entries[i].count;

  std::uint32_t newRange = range * count / total;
  code -= (range * cum + total - 1) / total;
  if (newRange == 0) return -1;
  if (newRange < 0x8000) {
    std::uint32_t shift = static_cast<std::uint32_t>(__builtin_clz(newRange)) - 16;
    newRange <<= shift;
    if (shift <= s.bitsLeft) {
      // shift is 1..15, so the word's top bits need no guard against a shift by 32.
      code = (code << shift) | (s.word >> (32 - shift));
      s.word <<= shift;
      s.bitsLeft -= shift;
    } else {
      while (shift > 0) {
        if (s.bitsLeft == 0 && !NextWord(s)) return -1;
        std::uint32_t take = shift < s.bitsLeft ? shift : s.bitsLeft;  // at most 15
        code = (code << take) | (s.word >> (32 - take));
        s.word <<= take;
        s.bitsLeft -= take;
        shift -= take;
      }
    }
  }
  s.code = code;
  s.range = newRange;
  return static_cast<int>(i);
}

ESL_HOT_INLINE int ERISADecodeContext::DecodeFlatSymbol(ERISAFrequencyModel& model, CoderState& s) {
  int i = DecodeIndex(model, s);
  if (i < 0) return -1;
  int symbol = model.entries[i].symbol;
  model.Increment(static_cast<std::uint32_t>(i));
  return symbol;
}

void ERISADecodeContext::PrepareERISA() {
  m_models.Reset();
  std::uint32_t code = 0;
  ReadBits(32, code);  // 0 when the input has ended
  m_code = code;
  m_range = 0xFFFF;
  m_copyRemaining = 0;
  m_copySource = 0;
  m_endOfStream = false;
  m_decodeRoutine = &ERISADecodeContext::DecodeERISA;
}

std::uint32_t ERISADecodeContext::DecodeERISA(void* buffer, std::uint32_t bytes) {
  if (m_endOfStream || !m_models.pool) return 0;
  // The coder's registers live in a local for the whole call: the byte stores of the output
  // and the history may alias any member, which would make every symbol reload them.
  CoderState s{m_code, m_range, m_bitsLeft, m_currentWord};
  const std::uint32_t produced = DecodeItems(static_cast<std::uint8_t*>(buffer), bytes, s);
  m_code = s.code;
  m_range = s.range;
  m_bitsLeft = s.bitsLeft;
  m_currentWord = s.word;
  return produced;
}

std::uint32_t ERISADecodeContext::DecodeItems(std::uint8_t* out, std::uint32_t bytes,
                                              CoderState& state) {
  ERISAHistory& history = *m_models.history;
  ERISAModelPool& pool = *m_models.pool;
  ERISAFrequencyModel* const root = &pool.root;
  CoderState s = state;  // a copy the compiler may keep in registers
  std::uint32_t produced = 0;
  // The model of the next item, chosen as soon as its context is known, so that its memory
  // is on the way while the last item's model is updated.
  ERISAFrequencyModel* q = nullptr;
  std::uint32_t depth = 0;

  while (produced < bytes) {
    if (m_copyRemaining > 0) {
      std::uint32_t k = bytes - produced;
      if (static_cast<std::uint32_t>(m_copyRemaining) < k)
        k = static_cast<std::uint32_t>(m_copyRemaining);
      if (m_copySource >= 0) {
        m_copySource = static_cast<std::int32_t>(
            history.AppendCopy(static_cast<std::uint32_t>(m_copySource), out + produced, k));
      } else {
        history.AppendRun(out + produced, k);
      }
      produced += k;
      m_copyRemaining -= static_cast<std::int32_t>(k);
      q = nullptr;
      continue;
    }

    if (!q) q = pool.Select(history.ring, history.ringIndex, depth);
    int i = DecodeIndex(*q, s);
    if (i < 0) break;
    int symbol = q->entries[i].symbol;

    if (symbol != ERISA_ESCAPE) {
      const std::uint8_t c = static_cast<std::uint8_t>(symbol);
      history.Append(c);
      out[produced++] = c;
      std::uint32_t nextDepth;
      ERISAFrequencyModel* next = pool.Select(history.ring, history.ringIndex, nextDepth);
      __builtin_prefetch(next);
      q->Increment(static_cast<std::uint32_t>(i));
      // Growth adds at most one model, on the path just selected: then select again.
      if (pool.Grow(q, depth, c, history.ring, history.ringIndex))
        next = pool.Select(history.ring, history.ringIndex, nextDepth);
      q = next;
      depth = nextDepth;
      continue;
    }
    q->Increment(static_cast<std::uint32_t>(i));

    if (q != root) {
      int j = DecodeIndex(*root, s);
      if (j < 0) break;
      symbol = root->entries[j].symbol;
      root->Increment(static_cast<std::uint32_t>(j));
      if (symbol != ERISA_ESCAPE) {
        // An encoder escapes only for a byte the model lacks, so a full model means corrupt
        // input; pushing would overrun its 257 entries. (A byte the model already holds is
        // not looked for: that costs a scan per escape, and the duplicate harms nothing.)
        if (q->entryCount >= ERISAFrequencyModel::MaxEntries) break;
        q->Push(symbol);
        const std::uint8_t c = static_cast<std::uint8_t>(symbol);
        history.Append(c);
        out[produced++] = c;
        pool.Grow(q, depth, c, history.ring, history.ringIndex);
        q = nullptr;
        continue;
      }
    }

    // An escape in the root: a copy, or the end code.
    int index = DecodeFlatSymbol(m_models.CopyIndexModel(), s);
    if (index < 0) {
      m_endOfStream = true;
      break;
    }
    int length =
        DecodeFlatSymbol(index == 0 ? m_models.RunLengthModel() : m_models.CopyLengthModel(), s);
    if (length < 0) break;
    m_copyRemaining = length;
    if (index == 0) {
      m_copySource = -1;
    } else {
      std::uint32_t p = history.Occurrence(history.LastByte(), static_cast<std::uint32_t>(index));
      m_copySource = static_cast<std::int32_t>((p + 1) & ERISAHistory::Mask);
    }
    // The context is unchanged: a copy of length 0 leaves q selected.
  }
  state = s;
  return produced;
}
