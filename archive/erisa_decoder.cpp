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
__attribute__((always_inline))
#endif
inline int
ERISADecodeContext::DecodeIndex(const ERISAFrequencyModel& model) {
  // The word load comes before the symbol, even when the symbol needs no new bits.
  if (m_bitsLeft == 0 && !LoadWord()) return -1;
  std::uint32_t code = m_code;
  const std::uint32_t range = m_range;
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
    while (shift > 0) {
      if (m_bitsLeft == 0 && !LoadWord()) return -1;
      std::uint32_t take = shift < m_bitsLeft ? shift : m_bitsLeft;  // at most 15
      code = (code << take) | (m_currentWord >> (32 - take));
      m_currentWord <<= take;
      m_bitsLeft -= take;
      shift -= take;
    }
  }
  m_code = code;
  m_range = newRange;
  return static_cast<int>(i);
}

int ERISADecodeContext::DecodeFlatSymbol(ERISAFrequencyModel& model) {
  int i = DecodeIndex(model);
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
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  ERISAHistory& history = *m_models.history;
  ERISAModelPool& pool = *m_models.pool;
  ERISAFrequencyModel* const root = &pool.root;
  std::uint32_t produced = 0;

  while (produced < bytes) {
    if (m_copyRemaining > 0) {
      std::uint32_t k = bytes - produced;
      if (static_cast<std::uint32_t>(m_copyRemaining) < k)
        k = static_cast<std::uint32_t>(m_copyRemaining);
      if (m_copySource >= 0) {
        std::uint32_t source = static_cast<std::uint32_t>(m_copySource);
        for (std::uint32_t j = 0; j < k; ++j) {
          std::uint8_t c = history.bytes[source];
          source = (source + 1) & ERISAHistory::Mask;
          history.Append(c);
          out[produced++] = c;
        }
        m_copySource = static_cast<std::int32_t>(source);
      } else {
        const std::uint8_t c = history.LastByte();
        for (std::uint32_t j = 0; j < k; ++j) {
          history.Append(c);
          out[produced++] = c;
        }
      }
      m_copyRemaining -= static_cast<std::int32_t>(k);
      continue;
    }

    std::uint32_t depth;
    ERISAFrequencyModel* q = pool.Select(history.ring, history.ringIndex, depth);
    int i = DecodeIndex(*q);
    if (i < 0) return produced;
    int symbol = q->entries[i].symbol;
    q->Increment(static_cast<std::uint32_t>(i));

    if (symbol == ERISA_ESCAPE && q != root) {
      int j = DecodeIndex(*root);
      if (j < 0) return produced;
      symbol = root->entries[j].symbol;
      root->Increment(static_cast<std::uint32_t>(j));
      if (symbol != ERISA_ESCAPE) {
        // An encoder escapes only for a byte the model lacks, so a full model means corrupt
        // input; pushing would overrun its 257 entries. (A byte the model already holds is
        // not looked for: that costs a scan per escape, and the duplicate harms nothing.)
        if (q->entryCount >= ERISAFrequencyModel::MaxEntries) return produced;
        q->Push(symbol);
      }
    }

    if (symbol == ERISA_ESCAPE) {
      int index = DecodeFlatSymbol(m_models.CopyIndexModel());
      if (index < 0) {
        m_endOfStream = true;
        return produced;
      }
      int length =
          DecodeFlatSymbol(index == 0 ? m_models.RunLengthModel() : m_models.CopyLengthModel());
      if (length < 0) return produced;
      m_copyRemaining = length;
      if (index == 0) {
        m_copySource = -1;
      } else {
        std::uint32_t p = history.Occurrence(history.LastByte(), static_cast<std::uint32_t>(index));
        m_copySource = static_cast<std::int32_t>((p + 1) & ERISAHistory::Mask);
      }
      continue;
    }

    const std::uint8_t c = static_cast<std::uint8_t>(symbol);
    history.Append(c);
    out[produced++] = c;
    pool.Grow(q, depth, c, history.ring, history.ringIndex);
  }
  return produced;
}
