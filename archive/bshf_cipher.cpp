// The BSHF mode of the stream contexts: deciphering on ERISADecodeContext, enciphering on
// ERISAEncodeContext. Both work a 32-byte block at a time through the context's ERIBshfBuffer.
#include <cstdint>

#include "archive/bshf_buffer.h"
#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/processor.h"

void ERISADecodeContext::PrepareBSHF(const char* password) {
  if (!m_bshfBuffer) m_bshfBuffer = new ERIBshfBuffer;
  m_bshfBuffer->SetupKey(password);
  m_bshfOutputIndex = ERIBshfBuffer::BlockBytes;
  m_decodeRoutine = &ERISADecodeContext::DecodeBSHF;
}

std::uint32_t ERISADecodeContext::DecodeBSHF(void* buffer, std::uint32_t bytes) {
  if (!m_bshfBuffer) return 0;  // never prepared for the cipher
  ERIBshfBuffer& bshf = *m_bshfBuffer;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t delivered = 0;
  while (delivered < bytes) {
    if (m_bshfOutputIndex >= ERIBshfBuffer::BlockBytes) {
      // Input bytes are taken as they come, whatever the refill sizes; a block that the
      // input does not complete is dropped and the next call starts a new one.
      std::uint32_t filled = 0;
      while (filled < ERIBshfBuffer::BlockBytes) {
        if (m_bytesAvailable == 0 && RefillInput() == 0) return delivered;
        std::uint32_t take = ERIBshfBuffer::BlockBytes - filled;
        if (take > m_bytesAvailable) take = m_bytesAvailable;
        ESLMoveMemory(bshf.m_input + filled, m_inputBuffer + m_readPosition, take);
        m_readPosition += take;
        m_bytesAvailable -= take;
        filled += take;
      }
      bshf.DecipherBlock();
      m_bshfOutputIndex = 0;
    }
    std::uint32_t take = ERIBshfBuffer::BlockBytes - m_bshfOutputIndex;
    if (take > bytes - delivered) take = bytes - delivered;
    ESLMoveMemory(out + delivered, bshf.m_output + m_bshfOutputIndex, take);
    m_bshfOutputIndex += take;
    delivered += take;
  }
  return bytes;
}

void ERISAEncodeContext::PrepareBSHF(const char* password) {
  if (!m_bshfBuffer) m_bshfBuffer = new ERIBshfBuffer;
  m_bshfBuffer->SetupKey(password);
  m_bshfFillCount = 0;
  m_encodeRoutine = &ERISAEncodeContext::EncodeBSHF;
  m_finishRoutine = &ERISAEncodeContext::FinishBSHF;
}

std::uint32_t ERISAEncodeContext::EncodeBSHF(const void* buffer, std::uint32_t bytes) {
  // Once the sink has refused output nothing more is taken: the output buffer stays full.
  if (!m_bshfBuffer || m_writeFailed) return 0;
  ERIBshfBuffer& bshf = *m_bshfBuffer;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t taken = 0;
  while (taken < bytes) {
    std::uint32_t take = ERIBshfBuffer::BlockBytes - m_bshfFillCount;
    if (take > bytes - taken) take = bytes - taken;
    ESLMoveMemory(bshf.m_input + m_bshfFillCount, in + taken, take);
    m_bshfFillCount += take;
    taken += take;
    if (m_bshfFillCount == ERIBshfBuffer::BlockBytes) {
      bshf.EncipherBlock();
      m_bshfFillCount = 0;
      // The byte that completed the block counts as taken even when its block is refused.
      if (!StoreBytes(bshf.m_output, ERIBshfBuffer::BlockBytes)) return taken;
    }
  }
  return bytes;
}

int ERISAEncodeContext::FinishBSHF() {
  if (!m_bshfBuffer) return 1;
  bool ok = !m_writeFailed;
  if (ok && m_bshfFillCount != 0) {
    static const std::uint8_t kZeros[ERIBshfBuffer::BlockBytes] = {};
    const std::uint32_t padding = ERIBshfBuffer::BlockBytes - m_bshfFillCount;
    ok = EncodeBSHF(kZeros, padding) == padding;
  }
  if (!FlushBuffer()) ok = false;
  return ok ? 0 : 1;
}
