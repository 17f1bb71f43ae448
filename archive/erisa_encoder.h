// ERISAEncodeContext: a stream context that takes plain bytes and pushes them, ERISA-coded or
// BSHF-enciphered, to a file object, another context or an overriding WriteNextData.
#pragma once
#include <cstdint>

#include "archive/erisa_model.h"
#include "core/little_endian.h"
#include "core/object.h"

class ESLFileObject;
class ERIBshfBuffer;

// What the encoder's copy search knows beyond the history, so that most candidates are
// rejected without touching the history at random: for each byte value, how many of its
// occurrences are still inside the 64 KiB window (those are never stale), and for each
// recorded occurrence the 4 bytes that followed it. Kept in step by Append, beside the
// history's own Append; the following bytes of an occurrence are valid once 4 bytes have
// been appended after it, and are not read before.
struct ERISAMatchIndex {
  std::uint32_t inWindow[256];
  std::uint32_t following[256][ERISAHistory::Occurrences];
  // The last 4 occurrences appended (value and slot), oldest first from recentIndex.
  std::uint8_t recentValue[4];
  std::uint8_t recentSlot[4];
  std::uint32_t recentIndex;

  void Reset();
  void Append(ERISAHistory& history, std::uint8_t c) {
    const std::uint32_t at = history.position;
    if (history.wrapped) --inWindow[history.bytes[at]];  // that occurrence leaves the window
    const std::uint8_t slot = static_cast<std::uint8_t>(history.rows[c].next);
    history.Append(c);
    ++inWindow[c];
    // The occurrence 4 bytes back is complete now: bytes at - 3 .. at, read through the
    // history's mirrored tail. At the start of a stream the ring holds placeholders whose
    // slots receive real bytes before they are ever read.
    const std::uint32_t r = recentIndex;
    const std::uint8_t* from = history.bytes + ((at - 3) & ERISAHistory::Mask);
    following[recentValue[r]][recentSlot[r]] = ESLReadLE32(from);
    recentValue[r] = c;
    recentSlot[r] = slot;
    recentIndex = (r + 1) & 3;
  }
};

enum : std::uint32_t {
  ERISA_SEARCH_MATCH = 0x01,  // look for copies after earlier occurrences of the previous byte
  ERISA_SEARCH_RUN = 0x02,    // look for runs of the previous byte
};

class ERISAEncodeContext : public ESLObject {
  ESL_DECLARE_TYPE_INFO(ERISAEncodeContext, ESLObject)

 public:
  typedef std::uint32_t (ERISAEncodeContext::*PFUNC_ENCODE)(const void* buffer,
                                                            std::uint32_t bytes);
  typedef int (ERISAEncodeContext::*PFUNC_FINISH)();

  // The output buffer holds `bufferSize` bytes rounded up to a multiple of 4.
  explicit ERISAEncodeContext(std::uint32_t bufferSize);
  ~ERISAEncodeContext() override;

  // Sinks; setting one forgets the other. Neither is owned.
  void AttachFile(ESLFileObject* file);
  // The context must have been prepared.
  void AttachContext(ERISAEncodeContext* context);

  // Hands `bytes` coded bytes on; returns the number accepted. The library's own version
  // writes to the sink file, else into the sink context's current encoding.
  virtual std::uint32_t WriteNextData(const void* buffer, std::uint32_t bytes);

  // The coding chosen by the last prepare call; 0 when the context was never prepared
  // (Finish then returns 1).
  std::uint32_t Encode(const void* buffer, std::uint32_t bytes);
  int Finish();

  // Forgets buffered output and a past write failure, so that a context kept from an earlier
  // stream can be attached to a new sink and prepared again: its buffers and model memory
  // are reused, not reallocated. Bytes not yet flushed are dropped.
  void DiscardOutput();

  // ERISA encoding with ERISA_SEARCH_* flags. EncodeERISA takes every byte; write failures
  // show in FinishERISA, which returns 0, or 1 when the sink refused output.
  void PrepareERISA(std::uint32_t searchFlags);
  std::uint32_t EncodeERISA(const void* buffer, std::uint32_t bytes);
  int FinishERISA();

  // BSHF enciphering (the cipher's own source file).
  void PrepareBSHF(const char* password);
  std::uint32_t EncodeBSHF(const void* buffer, std::uint32_t bytes);
  int FinishBSHF();

 protected:
  // Output buffer, shared with the cipher. StoreBytes appends and hands the buffer on each
  // time it is full; FlushBuffer hands on whatever it holds (also nothing). Both return false
  // on a short acceptance; after one, the output stays refused (m_writeFailed) and further
  // bytes are dropped, so the full buffer is never overrun.
  bool StoreBytes(const std::uint8_t* bytes, std::uint32_t count);
  bool FlushBuffer();

  // Bit output and the arithmetic encoder.
  void PutBits(std::uint32_t value, std::uint32_t n);  // the low n bits of value, n 1..32
  void PutRepeatedBits(std::uint32_t bit, std::int32_t n);
  void StoreWord(std::uint32_t word);
  void EncodeEntry(ERISAFrequencyModel& model, std::uint32_t index);
  void EncodeSymbol(ERISAFrequencyModel& model, int symbol);
  // Entry lookups. The root and the three flat models, which hold nearly every symbol and are
  // looked up for every copy candidate and escape, keep a symbol-to-entry table; context
  // models are searched.
  std::uint16_t* EntryIndexOf(const ERISAFrequencyModel& model);
  int FindEntry(const ERISAFrequencyModel& model, int symbol);
  std::uint32_t SymbolCost(const ERISAFrequencyModel& model, int symbol);  // present symbol
  // The longest copy of the input's start after one of the recorded occurrences of `previous`
  // (the most recent among equal lengths), at most 255 and `remaining` bytes; sets bestIndex
  // to its occurrence number when the result is not 0.
  std::uint32_t LongestMatch(const std::uint8_t* input, std::uint32_t remaining,
                             std::uint8_t previous, int& bestIndex) const;
  std::uint32_t LiteralCostAtMost(const std::uint8_t* input, std::uint32_t length,
                                  std::uint32_t bound);

  std::uint32_t m_bitsHeld = 0;
  std::uint32_t m_accumulator = 0;  // filled from its least significant end

  std::uint32_t m_bufferCapacity = 0;
  std::uint32_t m_bufferFill = 0;
  std::uint8_t* m_outputBuffer = nullptr;
  bool m_writeFailed = false;

  ESLFileObject* m_sinkFile = nullptr;
  ERISAEncodeContext* m_sinkContext = nullptr;
  PFUNC_ENCODE m_encodeRoutine = nullptr;
  PFUNC_FINISH m_finishRoutine = nullptr;

  // Arithmetic encoder.
  std::uint32_t m_low = 0;      // 16 bits; bit 16 is a carry while a symbol is coded
  std::uint32_t m_range = 0;    // 16 significant bits
  std::uint32_t m_hold = 0;     // 16 bits that may still change by a carry
  std::int32_t m_pending = -1;  // 1 bits held back behind a held-back 0 bit; -1: none held

  ERISAModelSet m_models;
  ERISAMatchIndex* m_matchIndex = nullptr;  // allocated with the models, kept
  std::uint32_t m_searchFlags = 0;
  bool m_vectorSearch = false;  // SSE2 enabled when the stream was prepared
  // Entry tables of the root, copy-length, copy-index and run-length models, set up by
  // PrepareERISA.
  std::uint16_t m_entryIndex[4][ERISAFrequencyModel::MaxEntries] = {};

  // BSHF state: the buffer is created by the first PrepareBSHF and deleted with the context;
  // the fill count is the number of bytes collected in its input block (0-31).
  ERIBshfBuffer* m_bshfBuffer = nullptr;
  std::uint32_t m_bshfFillCount = 0;
};
