// ERISADecodeContext: a stream context that pulls coded bytes from a file object, another
// context or an overriding ReadNextData, and delivers them ERISA-decoded or BSHF-deciphered.
#pragma once
#include <cstdint>

#include "archive/erisa_model.h"
#include "core/object.h"

class ESLFileObject;
class ERIBshfBuffer;

class ERISADecodeContext : public ESLObject {
  ESL_DECLARE_TYPE_INFO(ERISADecodeContext, ESLObject)

 public:
  typedef std::uint32_t (ERISADecodeContext::*PFUNC_DECODE)(void* buffer, std::uint32_t bytes);

  // The input buffer holds `bufferSize` bytes rounded up to a multiple of 4.
  explicit ERISADecodeContext(std::uint32_t bufferSize);
  ~ERISADecodeContext() override;

  // Sources; setting one forgets the other. Neither is owned.
  void AttachFile(ESLFileObject* file);
  // The context must have been prepared before this one is.
  void AttachContext(ERISADecodeContext* context);

  // Places up to `bytes` input bytes into `buffer`; 0 means no more input. The library's own
  // version reads the source file, else the source context's current decoding.
  virtual std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes);

  // The decoding chosen by the last prepare call; 0 when the context was never prepared.
  std::uint32_t Decode(void* buffer, std::uint32_t bytes);

  // Forgets the buffered input and the partly used word, so that a context kept from an
  // earlier stream can be attached to a new source and prepared again: its buffers and model
  // memory are reused, not reallocated.
  void DiscardInput();

  // ERISA decoding. PrepareERISA reads the initial code, so a source is attached first; it
  // keeps the buffered input and the partly used word.
  void PrepareERISA();
  // Fewer bytes than asked only when the input ends, is corrupt, or the end code came.
  std::uint32_t DecodeERISA(void* buffer, std::uint32_t bytes);
  bool IsEndOfStream() const { return m_endOfStream; }

  // BSHF deciphering (the cipher's own source file).
  void PrepareBSHF(const char* password);
  std::uint32_t DecodeBSHF(void* buffer, std::uint32_t bytes);

 protected:
  // Refills the input buffer from ReadNextData (at most the capacity) with the read position
  // at its start, and returns the byte count; 0 means the input has ended. The bytes are taken
  // as they come: the zero completion to whole words belongs to the ERISA bit input.
  std::uint32_t RefillInput();

  // Bit input of the ERISA decoder.
  bool LoadWord();
  bool ReadBits(std::uint32_t n, std::uint32_t& value);
  // The arithmetic decoder's registers, held in a local while items are decoded.
  struct CoderState {
    std::uint32_t code;
    std::uint32_t range;
    std::uint32_t bitsLeft;
    std::uint32_t word;
  };
  std::uint32_t DecodeItems(std::uint8_t* out, std::uint32_t bytes, CoderState& s);
  // The next input word into s; false when the input has ended.
  inline bool NextWord(CoderState& s);
  // Inlined into the decoding loop, where they run for every item.
  inline int DecodeIndex(const ERISAFrequencyModel& model, CoderState& s);
  inline int DecodeFlatSymbol(ERISAFrequencyModel& model, CoderState& s);

  // Bit input.
  std::uint32_t m_bitsLeft = 0;     // bits of m_currentWord not yet consumed
  std::uint32_t m_currentWord = 0;  // consumed from its most significant end
  bool m_zeroWordSupplied = false;  // the one zero word after the end of input was given

  // Input buffer, shared with the cipher.
  std::uint32_t m_bufferCapacity = 0;
  std::uint32_t m_bytesAvailable = 0;  // not yet consumed
  std::uint8_t* m_inputBuffer = nullptr;
  std::uint32_t m_readPosition = 0;

  ESLFileObject* m_sourceFile = nullptr;
  ERISADecodeContext* m_sourceContext = nullptr;
  PFUNC_DECODE m_decodeRoutine = nullptr;

  // Arithmetic decoder.
  std::uint32_t m_code = 0;   // offset into the current range
  std::uint32_t m_range = 0;  // width of the current range, 16 significant bits

  ERISAModelSet m_models;  // pool, context ring, history, occurrence index, flat models
  std::int32_t m_copyRemaining = 0;
  std::int32_t m_copySource = 0;  // history position of the next byte to copy; -1: a run
  bool m_endOfStream = false;

  // BSHF state: the buffer is created by the first PrepareBSHF and deleted with the context;
  // the output index is the next byte of the output block to deliver (32: used up).
  ERIBshfBuffer* m_bshfBuffer = nullptr;
  std::uint32_t m_bshfOutputIndex = 32;
};
