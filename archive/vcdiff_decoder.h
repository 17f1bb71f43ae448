// EVCDiffDecoder: applies a delta (the standard VCDIFF format with the default code table)
// to an old file, window by window, writing the new file to a sink. Memory stays within a
// budget whatever the sizes the delta states: by default the process's, which every decoder
// running at once shares; a window is refused when its target, its delta encoding and the
// read buffers would pass the budget, or what of it is free. Every size and address is
// checked against the old file, the window and the delta before it is used.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "archive/vcdiff_format.h"

class ESLFileObject;

class EVCDiffDecoder {
 public:
  enum Result { kFailed = -1, kEnd = 0, kWindow = 1 };

  // The process's budget, or one of the caller's, which must outlive the decoder.
  EVCDiffDecoder();
  explicit EVCDiffDecoder(vcdiff::MemoryBudget& budget);
  ~EVCDiffDecoder();
  EVCDiffDecoder(const EVCDiffDecoder&) = delete;
  EVCDiffDecoder& operator=(const EVCDiffDecoder&) = delete;

  // Reads the delta's header from the delta's position. `source` may be null for a delta that
  // copies from no old file. 1 done, 0 failed (GetErrorText says why).
  int Begin(ESLFileObject& delta, vcdiff::Source* source, vcdiff::Sink& sink);
  // Decodes the next window and writes its bytes: kWindow, kEnd at the end of the delta, or
  // kFailed (and every later call fails too).
  Result DecodeWindow();
  // Begin and every window. 1 done, 0 failed.
  int Decode(ESLFileObject& delta, vcdiff::Source* source, vcdiff::Sink& sink);

  std::uint64_t GetTargetLength() const { return m_targetTotal; }
  const char* GetErrorText() const { return m_error.c_str(); }

 private:
  struct Window;
  bool Fail(const std::string& text);
  bool ReadDelta(void* buffer, std::uint32_t bytes, bool* atEnd = nullptr);
  bool ReadDeltaInteger(std::uint64_t* value, const char* what);
  bool Reserve(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& capacity,
               std::uint32_t bytes);
  void FreeBuffers();
  bool DecodeSections(Window& w);
  bool CopySegment(const Window& w, std::uint64_t offset, std::uint8_t* out, std::uint32_t bytes);

  vcdiff::MemoryBudget& m_budget;
  std::uint32_t m_fixedReserved = 0;  // the input buffer and the block cache
  ESLFileObject* m_delta = nullptr;
  vcdiff::Source* m_source = nullptr;
  vcdiff::Sink* m_sink = nullptr;
  std::uint64_t m_sourceSize = 0;
  std::uint64_t m_targetTotal = 0;
  std::uint64_t m_deltaOffset = 0;  // bytes of the delta consumed, for messages
  bool m_failed = false;
  std::string m_error;

  // The delta is read through a small buffer; the window's target and encoding each have
  // one buffer, kept across windows; the old file is read through a cache of 64 KiB blocks.
  std::unique_ptr<std::uint8_t[]> m_input;
  std::uint32_t m_inputFill = 0, m_inputPos = 0;
  std::unique_ptr<std::uint8_t[]> m_target, m_encoding;
  std::uint32_t m_targetCapacity = 0, m_encodingCapacity = 0;
  static constexpr std::uint32_t kCacheBlocks = 16;
  static constexpr std::uint32_t kSegmentCacheBytes = kCacheBlocks << 16;  // 64 KiB blocks
  std::unique_ptr<std::uint8_t[]> m_segmentCache;
  std::uint64_t m_cacheTags[kCacheBlocks];  // block number * 2 + 1 for output blocks
  std::uint32_t m_cacheFills[kCacheBlocks];
};
