// EVCDiffEncoder: makes a delta (the standard VCDIFF format, default code table, no
// application header) of a new file against an old one. Matches are searched over the whole
// old file through a sampled index of fixed size, so that entries moved anywhere are found;
// the new file is cut into windows that are encoded independently, on several threads if
// asked, and written in order.
//
// Memory: the index (Settings::indexBytes) plus, per thread, one window of the new file, its
// encoding and a cache of the old file's blocks: MemoryBound() states the total.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/vcdiff_format.h"

class EVCDiffEncoder {
 public:
  struct Settings {
    std::uint32_t windowBytes = 8u << 20;  // bytes of the new file per window
    std::uint32_t indexBytes = 32u << 20;  // the index of the old file, at most
    std::uint32_t threads = 1;
    // Short copies of the window's own earlier bytes: smaller deltas as they are, larger
    // ones once coded by the archive coder, which finds such repeats more cheaply itself.
    bool selfCopies = true;
  };

  explicit EVCDiffEncoder(const Settings& settings);
  ~EVCDiffEncoder();
  EVCDiffEncoder(const EVCDiffEncoder&) = delete;
  EVCDiffEncoder& operator=(const EVCDiffEncoder&) = delete;

  // Reads the old file once, in order, into the index; null or empty: every byte is added.
  // 1 done, 0 failed.
  int PrepareSource(vcdiff::Source* source);
  // Writes the delta of the whole new file. 1 done, 0 failed (GetErrorText says why).
  int Encode(vcdiff::Source& target, vcdiff::Sink& sink);

  // Bytes of memory the encoder holds at most, for these settings.
  static std::uint64_t MemoryBound(const Settings& settings);
  const char* GetErrorText() const { return m_error.c_str(); }

 private:
  class WindowCoder;
  friend class WindowCoder;
  bool Fail(const std::string& text);

  Settings m_settings;
  vcdiff::Source* m_source = nullptr;
  std::uint64_t m_sourceSize = 0;
  // Slot: position + 1 of a sampled 8-byte string of the old file (0: empty), and a check.
  struct Slot {
    std::uint32_t position;
    std::uint32_t check;
  };
  std::unique_ptr<Slot[]> m_index;
  int m_indexBits = 0;
  std::uint32_t m_step = 1;
  std::string m_error;
};
