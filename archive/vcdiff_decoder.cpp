/*
 * Rebuilds a new file from a VCDIFF delta, one window at a time. Begin must come first: it resets
 * the state, obtains the fixed buffers and checks the delta's header. DecodeWindow then reads a
 * window whole into m_encoding, splits it into sections, has DecodeSections build the bytes in
 * m_target and hands them to the sink. Copies draw on the old file or the earlier output through a
 * block cache, or on the window itself. The buffers are charged to a memory budget, and a failure
 * sticks until the next Begin.
 */
#include "archive/vcdiff_decoder.h"

#include <cstring>
#include <new>

#include "io/file_object.h"

namespace {

constexpr std::uint32_t kInputBytes = 64 * 1024;
constexpr std::uint32_t kCacheBlockBits = 16;
constexpr std::uint32_t kCacheBlockBytes = 1u << kCacheBlockBits;

std::string Number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

struct EVCDiffDecoder::Window {
  std::uint8_t indicator = 0;
  std::uint64_t segmentLength = 0, segmentPosition = 0;
  std::uint32_t targetLength = 0;
  const std::uint8_t *data = nullptr, *instructions = nullptr, *addresses = nullptr;
  std::uint32_t dataLength = 0, instructionLength = 0, addressLength = 0;
  std::uint32_t adler = 0;
};

EVCDiffDecoder::EVCDiffDecoder() : m_budget(vcdiff::ProcessMemoryBudget()) {}
EVCDiffDecoder::EVCDiffDecoder(vcdiff::MemoryBudget& budget) : m_budget(budget) {}
EVCDiffDecoder::~EVCDiffDecoder() { FreeBuffers(); }

// Releases what the three counters record, so a counter must change together with its reservation.
// Zeroing them lets Begin reserve afresh.
void EVCDiffDecoder::FreeBuffers() {
  m_budget.Release(m_fixedReserved + m_targetCapacity + m_encodingCapacity);
  m_fixedReserved = m_targetCapacity = m_encodingCapacity = 0;
  m_input.reset();
  m_segmentCache.reset();
  m_target.reset();
  m_encoding.reset();
}

// Returns false so that a caller can fail and return in one statement. Later texts are dropped, so
// the message names the first cause.
bool EVCDiffDecoder::Fail(const std::string& text) {
  if (!m_failed) m_error = text;
  m_failed = true;
  return false;
}

// DecodeWindow passes atEnd for its one-byte read, so that an end between windows is told apart
// from a delta cut short, without recording an error.
bool EVCDiffDecoder::ReadDelta(void* buffer, std::uint32_t bytes, bool* atEnd) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t wanted = bytes;
  while (bytes) {
    if (m_inputPos == m_inputFill) {
      // Large reads bypass the buffer.
      if (bytes >= kInputBytes) {
        // The buffer is empty here, so the order holds: of 100000 bytes with 10 buffered, those 10
        // are copied first and 99990 are read directly.
        const std::uint32_t got = m_delta->Read(out, bytes);
        m_deltaOffset += got;
        if (got != bytes) break;
        return true;
      }
      m_inputFill = m_delta->Read(m_input.get(), kInputBytes);
      m_inputPos = 0;
      if (m_inputFill == 0) break;
    }
    const std::uint32_t take = std::min(bytes, m_inputFill - m_inputPos);
    std::memcpy(out, m_input.get() + m_inputPos, take);
    m_inputPos += take;
    out += take;
    bytes -= take;
    m_deltaOffset += take;
  }
  if (bytes == 0) return true;
  if (atEnd && bytes == wanted) {
    *atEnd = true;
    return false;
  }
  return Fail("the delta ends early (at byte " + Number(m_deltaOffset) + ")");
}

// The high bit marks every byte but the last, so the integer is collected byte by byte until its
// end shows. Bytes 81 00 (hex) make 128. Ten bytes carry 70 bits, enough for a 64-bit value, and a
// longer run is refused.
bool EVCDiffDecoder::ReadDeltaInteger(std::uint64_t* value, const char* what) {
  std::uint8_t bytes[10];
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (!ReadDelta(bytes + i, 1)) return false;
    if (!(bytes[i] & 0x80)) {
      if (vcdiff::ReadInteger(bytes, i + 1, value) == i + 1) return true;
      break;
    }
  }
  return Fail(std::string("the delta's ") + what + " is not a valid integer (at byte " +
              Number(m_deltaOffset) + ")");
}

bool EVCDiffDecoder::Reserve(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& capacity,
                             std::uint32_t bytes) {
  // Exact sizes: a buffer kept larger than its window needs would hold budget others need.
  if (bytes == capacity && buffer) return true;
  buffer.reset();
  m_budget.Release(capacity);
  capacity = 0;
  if (!m_budget.Reserve(bytes)) {
    return Fail("the memory budget has " + Number(m_budget.Free()) + " bytes free, too few for " +
                Number(bytes) + " bytes of a window");
  }
  // A zero-length window still gets one byte, because a null pointer here means that the
  // allocation failed.
  buffer.reset(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]);
  if (!buffer) {
    m_budget.Release(bytes);
    return Fail("out of memory for a window of " + Number(bytes) + " bytes");
  }
  capacity = bytes;
  return true;
}

// The delta, source and sink are kept as pointers and must last until decoding ends. Fixed buffers
// already held from an earlier Begin are used again.
int EVCDiffDecoder::Begin(ESLFileObject& delta, vcdiff::Source* source, vcdiff::Sink& sink) {
  m_delta = &delta;
  m_source = source;
  m_sink = &sink;
  m_sourceSize = source ? source->GetSize() : 0;
  m_targetTotal = 0;
  m_deltaOffset = 0;
  m_failed = false;
  m_error.clear();
  m_inputFill = m_inputPos = 0;
  // All ones matches no real tag, as a block number has at most 48 bits. Blocks cached from an
  // earlier source or output must not be found in this run.
  for (auto& tag : m_cacheTags) tag = ~std::uint64_t(0);
  if (!m_fixedReserved) {
    if (!m_budget.Reserve(kInputBytes + kSegmentCacheBytes)) {
      return Fail("the memory budget has " + Number(m_budget.Free()) +
                  " bytes free, too few to decode"),
             0;
    }
    // Counted before the allocations, so that FreeBuffers returns the reservation if either one
    // fails.
    m_fixedReserved = kInputBytes + kSegmentCacheBytes;
    m_input.reset(new (std::nothrow) std::uint8_t[kInputBytes]);
    m_segmentCache.reset(new (std::nothrow) std::uint8_t[kSegmentCacheBytes]);
    if (!m_input || !m_segmentCache) return FreeBuffers(), Fail("out of memory"), 0;
  }

  std::uint8_t header[5];
  if (!ReadDelta(header, sizeof header)) return 0;
  if (std::memcmp(header, vcdiff::kMagic, 3) != 0) return Fail("not a delta (no VCDIFF header)"), 0;
  if (header[3] != 0) return Fail("unknown delta format version " + Number(header[3])), 0;
  const std::uint8_t indicator = header[4];
  if (indicator &
      ~(vcdiff::kHeaderDecompress | vcdiff::kHeaderCodeTable | vcdiff::kHeaderAppHeader)) {
    return Fail("unknown bits in the delta's header indicator"), 0;
  }
  if (indicator & vcdiff::kHeaderDecompress) {
    std::uint8_t id = 0;
    if (!ReadDelta(&id, 1)) return 0;
    return Fail("the delta uses secondary compression (compressor id " + Number(id) +
                "), which is not supported; make it without secondary compression"),
           0;
  }
  if (indicator & vcdiff::kHeaderCodeTable) {
    return Fail("the delta uses a custom code table, which is not supported"), 0;
  }
  if (indicator & vcdiff::kHeaderAppHeader) {
    std::uint64_t length = 0;
    if (!ReadDeltaInteger(&length, "application header length")) return 0;
    std::uint8_t skip[256];
    while (length) {
      const std::uint32_t take = length < sizeof skip ? std::uint32_t(length) : sizeof skip;
      if (!ReadDelta(skip, take)) return 0;
      length -= take;
    }
  }
  return 1;
}

// Returns kWindow once a window is done, kEnd when the delta stops between windows, and kFailed
// otherwise. m_targetTotal moves last, because until then it is the window's start in the output
// and the limit for reading earlier output back.
EVCDiffDecoder::Result EVCDiffDecoder::DecodeWindow() {
  if (m_failed || !m_delta) return kFailed;
  Window w;
  bool atEnd = false;
  if (!ReadDelta(&w.indicator, 1, &atEnd)) return atEnd ? kEnd : kFailed;
  const std::string where = " (window at target byte " + Number(m_targetTotal) + ")";
  if (w.indicator & ~(vcdiff::kWindowSource | vcdiff::kWindowTarget | vcdiff::kWindowAdler32) ||
      (w.indicator & vcdiff::kWindowSource && w.indicator & vcdiff::kWindowTarget)) {
    Fail("invalid window indicator" + where);
    return kFailed;
  }
  if (w.indicator & (vcdiff::kWindowSource | vcdiff::kWindowTarget)) {
    if (!ReadDeltaInteger(&w.segmentLength, "source segment length") ||
        !ReadDeltaInteger(&w.segmentPosition, "source segment position")) {
      return kFailed;
    }
    const bool fromSource = w.indicator & vcdiff::kWindowSource;
    const std::uint64_t limit = fromSource ? m_sourceSize : m_targetTotal;
    if (fromSource && !m_source) {
      Fail("the delta copies from an old file and none was given" + where);
      return kFailed;
    }
    // Subtracting instead of adding avoids overflow: with limit 100 and position 90, a length of
    // 20 fails against the 10 bytes left.
    if (w.segmentPosition > limit || w.segmentLength > limit - w.segmentPosition) {
      Fail(std::string("the window's segment lies outside the ") +
           (fromSource ? "old file" : "output so far") + where);
      return kFailed;
    }
  }
  std::uint64_t encodingLength = 0;
  if (!ReadDeltaInteger(&encodingLength, "window length")) return kFailed;
  const std::uint64_t fixed = std::uint64_t(kInputBytes) + kSegmentCacheBytes;
  // Compared with the whole budget, so that a window which could never fit is told apart from one
  // that Reserve turns away for lack of free bytes.
  if (encodingLength > m_budget.Total() - fixed) {
    Fail("a window of " + Number(encodingLength) + " delta bytes is past the memory budget" +
         where);
    return kFailed;
  }
  // With an equal size, Reserve keeps the encoding buffer and takes nothing new, so the old target
  // may stay for reuse.
  if (encodingLength != m_encodingCapacity) {
    // The last window's target goes first, so that the two never hold more than one window.
    m_target.reset();
    m_budget.Release(m_targetCapacity);
    m_targetCapacity = 0;
  }
  if (!Reserve(m_encoding, m_encodingCapacity, std::uint32_t(encodingLength)) ||
      !ReadDelta(m_encoding.get(), std::uint32_t(encodingLength))) {
    return kFailed;
  }

  // The encoding: target length, delta indicator, the three section lengths, the checksum,
  // then the sections, which fill the rest exactly.
  const std::uint8_t* p = m_encoding.get();
  std::size_t left = std::size_t(encodingLength);
  std::uint64_t lengths[4];  // target, data, instructions, addresses
  for (int i = 0; i < 4; ++i) {
    const std::size_t used = vcdiff::ReadInteger(p, left, &lengths[i]);
    if (used == 0) {
      Fail("the window's header is damaged" + where);
      return kFailed;
    }
    p += used;
    left -= used;
    if (i == 0) {
      if (left == 0) {
        Fail("the window's header is damaged" + where);
        return kFailed;
      }
      if (*p != 0) {
        Fail("the window's sections use secondary compression, which is not supported" + where);
        return kFailed;
      }
      ++p;
      --left;
    }
  }
  if (lengths[0] > m_budget.Total() - fixed - encodingLength) {
    Fail("a window of " + Number(lengths[0]) + " target bytes is past the memory budget" + where);
    return kFailed;
  }
  w.targetLength = std::uint32_t(lengths[0]);
  if (w.indicator & vcdiff::kWindowAdler32) {
    if (left < 4) {
      Fail("the window's header is damaged" + where);
      return kFailed;
    }
    w.adler = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
              (std::uint32_t(p[2]) << 8) | p[3];
    p += 4;
    left -= 4;
  }
  // Each length is checked against what the ones before it leave, so no sum can overflow. Of 50
  // bytes left, 20 of data and 10 of instructions demand exactly 20 of addresses.
  if (lengths[1] > left || lengths[2] > left - lengths[1] ||
      lengths[3] != left - lengths[1] - lengths[2]) {
    Fail("the window's section lengths do not match its length" + where);
    return kFailed;
  }
  w.dataLength = std::uint32_t(lengths[1]);
  w.instructionLength = std::uint32_t(lengths[2]);
  w.addressLength = std::uint32_t(lengths[3]);
  w.data = p;
  w.instructions = w.data + w.dataLength;
  w.addresses = w.instructions + w.instructionLength;

  if (!Reserve(m_target, m_targetCapacity, w.targetLength) || !DecodeSections(w)) return kFailed;
  // Checked before the sink is given anything, so a window with a wrong checksum adds no bytes to
  // the output.
  if ((w.indicator & vcdiff::kWindowAdler32) &&
      vcdiff::Adler32(1, m_target.get(), w.targetLength) != w.adler) {
    Fail("the window's checksum does not match its bytes" + where);
    return kFailed;
  }
  if (w.targetLength && !m_sink->Write(m_target.get(), w.targetLength)) {
    Fail("the new file could not be written" + where);
    return kFailed;
  }
  m_targetTotal += w.targetLength;
  return kWindow;
}

// offset counts from the segment's start, and the caller keeps offset plus bytes within
// segmentLength. A copy is split at block borders: 10 bytes from absolute position 65530 take 6
// from block 0 and 4 from block 1.
bool EVCDiffDecoder::CopySegment(const Window& w, std::uint64_t offset, std::uint8_t* out,
                                 std::uint32_t bytes) {
  const bool fromTarget = w.indicator & vcdiff::kWindowTarget;
  // Whole blocks of the old file (or of the output so far), each in one slot by its number.
  const std::uint64_t limit = fromTarget ? m_targetTotal : m_sourceSize;
  std::uint64_t at = w.segmentPosition + offset;
  while (bytes) {
    const std::uint64_t block = at >> kCacheBlockBits;
    const std::uint32_t slot = std::uint32_t(block % kCacheBlocks);
    // The low bit separates an old-file block from an output block with the same number, which
    // would use the same slot.
    const std::uint64_t tag = (block << 1) | (fromTarget ? 1 : 0);
    std::uint8_t* data = m_segmentCache.get() + std::size_t(slot) * kCacheBlockBytes;
    const std::uint64_t start = block << kCacheBlockBits;
    const std::uint32_t fill =
        limit - start < kCacheBlockBytes ? std::uint32_t(limit - start) : kCacheBlockBytes;
    // A block of the output may have grown since it was read.
    if (m_cacheTags[slot] != tag || m_cacheFills[slot] < fill) {
      // Cleared before the read, since a failed read may leave the slot partly overwritten.
      m_cacheTags[slot] = ~std::uint64_t(0);
      const bool read =
          fromTarget ? m_sink->ReadBack(start, data, fill) : m_source->ReadAt(start, data, fill);
      if (!read) {
        return Fail(std::string("the ") + (fromTarget ? "output so far" : "old file") +
                    " could not be read at byte " + Number(start));
      }
      m_cacheTags[slot] = tag;
      m_cacheFills[slot] = fill;
    }
    const std::uint32_t inBlock = std::uint32_t(at - start);
    const std::uint32_t take = bytes < fill - inBlock ? bytes : fill - inBlock;
    std::memcpy(out, data + inBlock, take);
    out += take;
    at += take;
    bytes -= take;
  }
  return true;
}

// Runs the instructions in order with one cursor for each section, and succeeds if the cursors end
// exactly at their sections' ends and here at targetLength. The address cache starts anew with
// each window.
bool EVCDiffDecoder::DecodeSections(Window& w) {
  const vcdiff::CodeEntry* table = vcdiff::DefaultCodeTable();
  vcdiff::AddressCache cache;
  std::uint8_t* target = m_target.get();
  std::uint32_t here = 0;  // bytes of the target window made so far
  std::uint32_t dataPos = 0, instPos = 0, addrPos = 0;
  const std::string where = " (window at target byte " + Number(m_targetTotal) + ")";
  auto damaged = [&](const char* what) { return Fail(std::string(what) + where); };

  while (instPos < w.instructionLength) {
    const vcdiff::CodeEntry& entry = table[w.instructions[instPos++]];
    for (int half = 0; half < 2; ++half) {
      const std::uint8_t type = half ? entry.type2 : entry.type1;
      if (type == vcdiff::kNoop) continue;
      std::uint64_t size = half ? entry.size2 : entry.size1;
      // Size 0 in the table means that the actual size follows in the instruction section.
      if (size == 0) {
        const std::size_t used =
            vcdiff::ReadInteger(w.instructions + instPos, w.instructionLength - instPos, &size);
        if (used == 0) return damaged("an instruction's size is damaged");
        instPos += std::uint32_t(used);
      }
      if (size > w.targetLength - here) return damaged("an instruction passes the window's end");
      const std::uint32_t n = std::uint32_t(size);
      if (type == vcdiff::kAdd) {
        if (n > w.dataLength - dataPos) return damaged("an addition passes the data's end");
        std::memcpy(target + here, w.data + dataPos, n);
        dataPos += n;
      } else if (type == vcdiff::kRun) {
        if (dataPos >= w.dataLength) return damaged("a run passes the data's end");
        std::memset(target + here, w.data[dataPos++], n);
      } else {
        const std::uint8_t mode = half ? entry.mode2 : entry.mode1;
        // Addresses run through the segment and on into the window made so far. With a segment of
        // 1000 bytes and 50 made, position is 1050, and address 1020 means window byte 20.
        const std::uint64_t position = w.segmentLength + here;
        std::uint64_t value = 0, address = 0;
        if (mode < 2 + vcdiff::kNearSlots) {
          const std::size_t used =
              vcdiff::ReadInteger(w.addresses + addrPos, w.addressLength - addrPos, &value);
          if (used == 0) return damaged("a copy's address is damaged");
          addrPos += std::uint32_t(used);
          if (mode == 0) {
            address = value;
          } else if (mode == 1) {
            if (value > position) return damaged("a copy's address lies before the window");
            address = position - value;
          } else {
            address = cache.Near(mode - 2) + value;
            if (address < value) return damaged("a copy's address is damaged");
          }
        } else {
          if (addrPos >= w.addressLength) return damaged("a copy's address is damaged");
          // These modes spend a single byte, an index within the mode's own 256 entries: byte 7
          // gives 7 in the first such mode and 263 in the second.
          address = cache.Same((mode - 2 - vcdiff::kNearSlots) * 256 + w.addresses[addrPos++]);
        }
        if (address >= position) return damaged("a copy's address lies past the bytes made");
        // Every copy updates the cache, whichever mode gave its address, because later cached
        // addresses rely on the same history that the encoder had.
        cache.Update(address);
        std::uint32_t done = 0;
        // A copy may run off the segment's end into the window: with a segment of 1000, address
        // 990 and size 30, 10 bytes come from the segment and 20 from window byte 0 on.
        if (address < w.segmentLength) {
          const std::uint64_t inSegment = w.segmentLength - address;
          const std::uint32_t take = inSegment < n ? std::uint32_t(inSegment) : n;
          if (!CopySegment(w, address, target + here, take)) return false;
          done = take;
        }
        if (done < n) {
          // From the window's own bytes, one at a time: the copy may overlap what it makes.
          std::uint32_t from = std::uint32_t(address + done - w.segmentLength);
          std::uint8_t* out = target + here + done;
          const std::uint32_t rest = n - done;
          // When the distance back is at least the rest, the ranges do not overlap. Otherwise the
          // pattern must repeat: at distance 2, a rest of 6 after "ab" makes "ababab".
          if (here + done - from >= rest) {
            std::memcpy(out, target + from, rest);
          } else {
            for (std::uint32_t i = 0; i < rest; ++i) out[i] = target[from + i];
          }
        }
      }
      here += n;
    }
  }
  if (here != w.targetLength) return damaged("the window's instructions make too few bytes");
  if (dataPos != w.dataLength || addrPos != w.addressLength) {
    return damaged("the window has unused data or addresses");
  }
  return true;
}

// A delta with a header and no windows succeeds without a write. When a later window fails, the
// earlier ones have already gone to the sink.
int EVCDiffDecoder::Decode(ESLFileObject& delta, vcdiff::Source* source, vcdiff::Sink& sink) {
  if (!Begin(delta, source, sink)) return 0;
  for (;;) {
    const Result r = DecodeWindow();
    if (r == kEnd) return 1;
    if (r == kFailed) return 0;
  }
}
