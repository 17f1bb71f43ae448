#include "archive/vcdiff_encoder.h"

#include <cstring>
#include <new>
#include <thread>

namespace {

// The index hashes 32 bytes: shorter strings repeat too often in text to tell the right
// place of a match from the many others; shorter copies are found along the last copy's
// alignment.
constexpr std::uint32_t kHashBytes = 32;
constexpr std::uint32_t kMinCopy = 10;  // shorter copies cost about what their bytes do
constexpr std::uint32_t kMinAlignedCopy = 6;
constexpr std::uint32_t kMinRun = 16;
constexpr std::uint32_t kBlockBits = 16;  // old-file cache: blocks of 64 KiB
constexpr std::uint32_t kBlockBytes = 1u << kBlockBits;
constexpr std::uint32_t kCacheBlocks = 128;

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// The 32 bytes at p folded to 64 bits; Hash and Check take independent bits of them.
inline std::uint64_t Fold(const std::uint8_t* p) {
  std::uint64_t v = Load64(p) * 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 29) ^ Load64(p + 8)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 31) ^ Load64(p + 16)) * 0x94D049BB133111EBull;
  return (v ^ (v >> 29) ^ Load64(p + 24)) * 0x9E3779B97F4A7C15ull;
}
inline std::uint64_t Hash(std::uint64_t v) { return v; }
inline std::uint32_t Check(std::uint64_t v) {
  return std::uint32_t((v * 0xC2B2AE3D27D4EB4Full) >> 32);
}

// Bytes equal from the start of a and b, up to n.
inline std::uint32_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = Load64(a + i) ^ Load64(b + i);
    if (x) return i + std::uint32_t(__builtin_ctzll(x) >> 3);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

struct Op {
  enum Type : std::uint8_t { kAdd, kRun, kCopy, kSelf } type;
  std::uint32_t length;
  // add and self copy: offset in the window; run: the byte; copy: old-file offset
  std::uint64_t from;
};

// The window's own earlier bytes, by their first 4 bytes: repeats within new data.
constexpr int kSelfBits = 16;
inline std::uint32_t SelfHash(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kSelfBits);
}

}  // namespace

// One window at a time: finds the copies, then writes the window's encoding.
class EVCDiffEncoder::WindowCoder {
 public:
  explicit WindowCoder(EVCDiffEncoder& owner) : m_owner(owner) {}

  bool Allocate() {
    m_cache.reset(new (std::nothrow) std::uint8_t[std::size_t(kCacheBlocks) * kBlockBytes]);
    m_target.reset(new (std::nothrow) std::uint8_t[m_owner.m_settings.windowBytes]);
    m_self.reset(new (std::nothrow) std::uint32_t[1u << kSelfBits]);
    if (!m_self) return false;
    // The lists at their largest (see FindCopies), so that they never grow by doubling.
    const std::size_t window = m_owner.m_settings.windowBytes;
    try {
      m_ops.reserve(window / 8 + 3);
      m_data.reserve(window);
      m_instructions.reserve(window / 8 * 6 + 16);
      m_addresses.reserve(window / 8 * 5 + 16);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (auto& tag : m_tags) tag = ~std::uint64_t(0);
    return m_cache && m_target;
  }

  // Encodes the new file's bytes [offset, offset + length) into `out`.
  bool Encode(vcdiff::Source& target, std::uint64_t offset, std::uint32_t length,
              std::vector<std::uint8_t>& out) {
    if (!target.ReadAt(offset, m_target.get(), length)) {
      m_error = "the new file could not be read at byte " + std::to_string(offset);
      return false;
    }
    m_ops.clear();
    std::memset(m_self.get(), 0, sizeof(std::uint32_t) << kSelfBits);
    if (!FindCopies(offset, length)) return false;
    Write(length, out);
    return true;
  }

  const std::string& Error() const { return m_error; }

 private:
  // The old file's block holding `offset`, or null when it cannot be read.
  const std::uint8_t* Block(std::uint64_t block, std::uint32_t* bytes) {
    const std::uint32_t slot = std::uint32_t(block % kCacheBlocks);
    std::uint8_t* data = m_cache.get() + std::size_t(slot) * kBlockBytes;
    const std::uint64_t start = block << kBlockBits;
    const std::uint64_t size = m_owner.m_sourceSize;
    const std::uint32_t fill =
        size - start < kBlockBytes ? std::uint32_t(size - start) : kBlockBytes;
    if (m_tags[slot] != block) {
      if (!m_owner.m_source->ReadAt(start, data, fill)) {
        m_readFailed = true;
        return nullptr;
      }
      m_tags[slot] = block;
    }
    *bytes = fill;
    return data;
  }

  // Bytes equal forwards from old-file offset `from` and window offset `at`, up to `limit`.
  std::uint32_t MatchForward(std::uint64_t from, std::uint32_t at, std::uint32_t limit) {
    std::uint32_t matched = 0;
    while (matched < limit && from < m_owner.m_sourceSize) {
      std::uint32_t fill;
      const std::uint8_t* block = Block(from >> kBlockBits, &fill);
      if (!block) return 0;
      const std::uint32_t inBlock = std::uint32_t(from & (kBlockBytes - 1));
      std::uint32_t n = fill - inBlock;
      if (n > limit - matched) n = limit - matched;
      const std::uint32_t same = CommonPrefix(block + inBlock, m_target.get() + at, n);
      matched += same;
      if (same < n) break;
      from += n;
      at += n;
    }
    return matched;
  }

  // Bytes equal backwards before `from` and `at`, up to `limit`.
  std::uint32_t MatchBackward(std::uint64_t from, std::uint32_t at, std::uint32_t limit) {
    std::uint32_t matched = 0;
    while (matched < limit && from > 0) {
      std::uint32_t fill;
      const std::uint8_t* block = Block((from - 1) >> kBlockBits, &fill);
      if (!block) return 0;
      std::uint32_t inBlock = std::uint32_t(((from - 1) & (kBlockBytes - 1)) + 1);
      while (inBlock && matched < limit && block[inBlock - 1] == m_target[at - 1]) {
        --inBlock;
        --from;
        --at;
        ++matched;
      }
      if (inBlock) break;
    }
    return matched;
  }

  void AddUpTo(std::uint32_t& pending, std::uint32_t end) {
    if (end > pending) m_ops.push_back({Op::kAdd, end - pending, pending});
    pending = end;
  }

  bool FindCopies(std::uint64_t windowOffset, std::uint32_t length) {
    const std::uint8_t* t = m_target.get();
    const EVCDiffEncoder& o = m_owner;
    const bool indexed = o.m_index && o.m_sourceSize >= kHashBytes;
    std::uint32_t pending = 0;  // start of the bytes not yet covered
    std::uint32_t at = 0;
    // Old offset - window offset of the last copy. Before the first, the window's own place
    // in the old file: a file edited in place goes on there, and the index, which samples
    // only some positions, would find it some bytes later.
    std::int64_t lastShift = std::int64_t(windowOffset);
    bool haveLast = windowOffset < o.m_sourceSize;
    m_readFailed = false;
    // Past one instruction per 8 bytes (only input made to defeat the search gets there) the
    // rest of the window is added as it is: that keeps the lists within their reserved size.
    const std::size_t opLimit = m_owner.m_settings.windowBytes / 8;
    while (at + 8 <= length && m_ops.size() < opLimit) {
      std::uint64_t bestFrom = 0;
      std::uint32_t bestBack = 0, bestLength = 0;
      bool bestAligned = false;
      auto consider = [&](std::uint64_t from, bool aligned) {
        const std::uint32_t forward = MatchForward(from, at, length - at);
        if (forward < 4) return;
        const std::uint32_t back = MatchBackward(from, at, at - pending);
        if (forward + back > bestLength) {
          bestAligned = aligned;
          bestLength = forward + back;
          bestBack = back;
          bestFrom = from - back;
        }
      };
      // The alignment of the last copy first: after a small edit the old bytes go on there.
      if (haveLast) {
        const std::int64_t from = std::int64_t(at) + lastShift;
        if (from >= 0 && std::uint64_t(from) + 4 <= o.m_sourceSize) {
          consider(std::uint64_t(from), true);
        }
      }
      if (indexed && bestLength < 64 && at + kHashBytes <= length) {
        const std::uint64_t v = Fold(t + at);
        const Slot& slot = o.m_index[Hash(v) >> (64 - o.m_indexBits)];
        if (slot.position && slot.check == Check(v)) {
          const std::uint64_t from = std::uint64_t(slot.position - 1) * o.m_step;
          if (!haveLast || std::int64_t(from) - std::int64_t(at) != lastShift)
            consider(from, false);
        }
      }
      if (m_readFailed) {
        m_error = "the old file could not be read";
        return false;
      }
      // Along the last alignment the address costs a byte or two, so shorter copies pay.
      const std::uint32_t needed = bestAligned ? kMinAlignedCopy : kMinCopy;
      if (bestLength < needed && o.m_settings.selfCopies) {
        bestLength = 0;
        // The window's own earlier bytes.
        std::uint32_t& entry = m_self[SelfHash(t + at)];
        const std::uint32_t earlier = entry;
        entry = at + 1;
        if (earlier) {
          const std::uint32_t from = earlier - 1;
          const std::uint32_t forward = CommonPrefix(t + from, t + at, length - at);
          std::uint32_t back = 0;
          while (back < at - pending && back < from && t[from - back - 1] == t[at - back - 1]) {
            ++back;
          }
          const std::uint32_t total = forward + back;
          const std::uint32_t distance = at - from;
          if (total >= kMinCopy || (total >= 4 && distance < 128) ||
              (total >= 6 && distance < 16384)) {
            AddUpTo(pending, at - back);
            m_ops.push_back({Op::kSelf, total, from - back});
            at = pending = pending + total;
            continue;
          }
        }
      }
      if (bestLength >= needed) {
        AddUpTo(pending, at - bestBack);
        m_ops.push_back({Op::kCopy, bestLength, bestFrom});
        lastShift = std::int64_t(bestFrom) - std::int64_t(pending);
        haveLast = true;
        at = pending = pending + bestLength;
        continue;
      }
      // A run of one byte costs a few bytes whatever its length.
      if (t[at] == t[at + 1] && Load64(t + at) == t[at] * 0x0101010101010101ull) {
        std::uint32_t end = at + 8;
        while (end < length && t[end] == t[at]) ++end;
        if (end - at >= kMinRun) {
          AddUpTo(pending, at);
          m_ops.push_back({Op::kRun, end - at, t[at]});
          at = pending = end;
          continue;
        }
      }
      ++at;
    }
    AddUpTo(pending, length);
    return true;
  }

  // The cheapest address mode for `address` at `here`, and the value to write.
  static int ChooseMode(const vcdiff::AddressCache& cache, std::uint64_t address,
                        std::uint64_t here, std::uint64_t* value) {
    const std::uint64_t sameIndex = address % (vcdiff::kSameSlots * 256);
    if (cache.Same(int(sameIndex)) == address) {
      *value = sameIndex % 256;
      return 2 + vcdiff::kNearSlots + int(sameIndex / 256);
    }
    int best = 0;
    *value = address;
    std::size_t cost = vcdiff::IntegerLength(address);
    if (vcdiff::IntegerLength(here - address) < cost) {
      best = 1;
      *value = here - address;
      cost = vcdiff::IntegerLength(*value);
    }
    for (int slot = 0; slot < vcdiff::kNearSlots; ++slot) {
      const std::uint64_t near = cache.Near(slot);
      if (address >= near && vcdiff::IntegerLength(address - near) < cost) {
        best = 2 + slot;
        *value = address - near;
        cost = vcdiff::IntegerLength(*value);
      }
    }
    return best;
  }

  void Write(std::uint32_t length, std::vector<std::uint8_t>& out) {
    std::uint64_t low = ~std::uint64_t(0), high = 0;
    for (const Op& op : m_ops) {
      if (op.type != Op::kCopy) continue;  // self copies address the window, after the segment
      if (op.from < low) low = op.from;
      if (op.from + op.length > high) high = op.from + op.length;
    }
    const bool copies = high > 0;
    const std::uint64_t segmentLength = copies ? high - low : 0;

    m_data.clear();
    m_instructions.clear();
    m_addresses.clear();
    vcdiff::AddressCache cache;
    std::uint8_t number[10];
    auto putInteger = [&](std::vector<std::uint8_t>& to, std::uint64_t v) {
      to.insert(to.end(), number, number + vcdiff::WriteInteger(number, v));
    };
    std::uint64_t here = segmentLength;
    const std::uint8_t* t = m_target.get();
    auto addressOf = [&](const Op& op) {
      return op.type == Op::kSelf ? segmentLength + op.from : op.from - low;
    };
    for (std::size_t i = 0; i < m_ops.size(); ++i) {
      const Op& op = m_ops[i];
      if (op.type == Op::kRun) {
        m_data.push_back(std::uint8_t(op.from));
        m_instructions.push_back(0);
        putInteger(m_instructions, op.length);
        here += op.length;
        continue;
      }
      if (op.type == Op::kAdd) {
        m_data.insert(m_data.end(), t + op.from, t + op.from + op.length);
        const Op* next = i + 1 < m_ops.size() ? &m_ops[i + 1] : nullptr;
        if (op.length <= 4 && next && (next->type == Op::kCopy || next->type == Op::kSelf) &&
            next->length >= 4 && next->length <= 6) {
          // An addition and the copy after it in one code.
          std::uint64_t value;
          const std::uint64_t address = addressOf(*next);
          const int mode = ChooseMode(cache, address, here + op.length, &value);
          if (mode < 2 + vcdiff::kNearSlots || next->length == 4) {
            m_instructions.push_back(
                std::uint8_t(mode < 2 + vcdiff::kNearSlots
                                 ? 163 + mode * 12 + (op.length - 1) * 3 + (next->length - 4)
                                 : 235 + (mode - 2 - vcdiff::kNearSlots) * 4 + (op.length - 1)));
            PutAddress(mode, value, cache, address);
            here += op.length + next->length;
            ++i;
            continue;
          }
        }
        if (op.length <= 17) {
          m_instructions.push_back(std::uint8_t(1 + op.length));
        } else {
          m_instructions.push_back(1);
          putInteger(m_instructions, op.length);
        }
        here += op.length;
        continue;
      }
      std::uint64_t value;
      const std::uint64_t address = addressOf(op);
      const int mode = ChooseMode(cache, address, here, &value);
      const Op* next = i + 1 < m_ops.size() ? &m_ops[i + 1] : nullptr;
      if (op.length == 4 && next && next->type == Op::kAdd && next->length == 1) {
        m_instructions.push_back(std::uint8_t(247 + mode));
        PutAddress(mode, value, cache, address);
        m_data.push_back(t[next->from]);
        here += 5;
        ++i;
        continue;
      }
      if (op.length >= 4 && op.length <= 18) {
        m_instructions.push_back(std::uint8_t(19 + 16 * mode + (op.length - 3)));
      } else {
        m_instructions.push_back(std::uint8_t(19 + 16 * mode));
        putInteger(m_instructions, op.length);
      }
      PutAddress(mode, value, cache, address);
      here += op.length;
    }

    std::vector<std::uint8_t> encoding;
    putInteger(encoding, length);
    encoding.push_back(0);
    putInteger(encoding, m_data.size());
    putInteger(encoding, m_instructions.size());
    putInteger(encoding, m_addresses.size());
    out.clear();
    out.reserve(32 + encoding.size() + m_data.size() + m_instructions.size() + m_addresses.size());
    out.push_back(copies ? vcdiff::kWindowSource : 0);
    if (copies) {
      putInteger(out, segmentLength);
      putInteger(out, low);
    }
    putInteger(out, encoding.size() + m_data.size() + m_instructions.size() + m_addresses.size());
    out.insert(out.end(), encoding.begin(), encoding.end());
    out.insert(out.end(), m_data.begin(), m_data.end());
    out.insert(out.end(), m_instructions.begin(), m_instructions.end());
    out.insert(out.end(), m_addresses.begin(), m_addresses.end());
  }

  void PutAddress(int mode, std::uint64_t value, vcdiff::AddressCache& cache,
                  std::uint64_t address) {
    if (mode >= 2 + vcdiff::kNearSlots) {
      m_addresses.push_back(std::uint8_t(value));
    } else {
      std::uint8_t number[10];
      m_addresses.insert(m_addresses.end(), number, number + vcdiff::WriteInteger(number, value));
    }
    cache.Update(address);
  }

  EVCDiffEncoder& m_owner;
  std::unique_ptr<std::uint8_t[]> m_cache, m_target;
  std::unique_ptr<std::uint32_t[]> m_self;  // window offset + 1 of a 4-byte string, or 0
  std::uint64_t m_tags[kCacheBlocks];
  bool m_readFailed = false;
  std::vector<Op> m_ops;
  std::vector<std::uint8_t> m_data, m_instructions, m_addresses;
  std::string m_error;
};

EVCDiffEncoder::EVCDiffEncoder(const Settings& settings) : m_settings(settings) {
  if (m_settings.windowBytes < 4096) m_settings.windowBytes = 4096;
  if (m_settings.threads == 0) m_settings.threads = 1;
  if (m_settings.indexBytes < 4096) m_settings.indexBytes = 4096;
}

EVCDiffEncoder::~EVCDiffEncoder() = default;

bool EVCDiffEncoder::Fail(const std::string& text) {
  m_error = text;
  return false;
}

std::uint64_t EVCDiffEncoder::MemoryBound(const Settings& settings) {
  const std::uint64_t window = settings.windowBytes < 4096 ? 4096 : settings.windowBytes;
  // Per thread: the window (1), its instruction list (16 bytes per 8), data (1), instruction
  // (6 bytes per 8) and address (5 per 8) sections, and the window's encoding that holds them
  // (2.4): 8 windows' bytes; then the old file's block cache and the table of the window's
  // own strings. Besides, the index and, while it is made, a 1 MiB read buffer.
  const std::uint64_t perThread =
      window * 8 + std::uint64_t(kCacheBlocks) * kBlockBytes + (4u << kSelfBits) + 4096;
  return settings.indexBytes + (1u << 20) + perThread * (settings.threads ? settings.threads : 1);
}

int EVCDiffEncoder::PrepareSource(vcdiff::Source* source) {
  m_source = source;
  m_sourceSize = source ? source->GetSize() : 0;
  m_index.reset();
  if (m_sourceSize < kHashBytes) return 1;
  // As many slots as the old file has positions, up to what the index may hold; past that,
  // every m_step-th position is sampled.
  int bits = 10;
  const std::uint64_t maxSlots = m_settings.indexBytes / sizeof(Slot);
  while ((std::uint64_t(2) << bits) <= maxSlots && (std::uint64_t(1) << bits) < m_sourceSize) {
    ++bits;
  }
  m_indexBits = bits;
  const std::uint64_t slots = std::uint64_t(1) << bits;
  m_step = std::uint32_t((m_sourceSize + slots - 1) / slots);
  m_index.reset(new (std::nothrow) Slot[slots]());
  if (!m_index) return Fail("out of memory for the index of the old file"), 0;

  const std::uint32_t chunk = 1u << 20;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[chunk + kHashBytes]);
  if (!buffer) return Fail("out of memory"), 0;
  std::uint64_t next = 0;  // the next sampled position
  for (std::uint64_t offset = 0; offset + kHashBytes <= m_sourceSize; offset += chunk) {
    const std::uint64_t left = m_sourceSize - offset;
    const std::uint32_t bytes =
        left < chunk + kHashBytes ? std::uint32_t(left) : chunk + kHashBytes;
    if (!source->ReadAt(offset, buffer.get(), bytes)) {
      return Fail("the old file could not be read at byte " + std::to_string(offset)), 0;
    }
    for (; next + kHashBytes <= offset + bytes && next < offset + chunk; next += m_step) {
      const std::uint64_t v = Fold(buffer.get() + (next - offset));
      Slot& slot = m_index[Hash(v) >> (64 - bits)];
      slot.position = std::uint32_t(next / m_step + 1);
      slot.check = Check(v);
    }
  }
  return 1;
}

int EVCDiffEncoder::Encode(vcdiff::Source& target, vcdiff::Sink& sink) {
  const std::uint64_t size = target.GetSize();
  std::uint8_t header[5] = {vcdiff::kMagic[0], vcdiff::kMagic[1], vcdiff::kMagic[2],
                            vcdiff::kMagic[3], 0};
  if (!sink.Write(header, sizeof header)) return Fail("the delta could not be written"), 0;
  const std::uint64_t windows = (size + m_settings.windowBytes - 1) / m_settings.windowBytes;
  std::uint32_t threads = m_settings.threads;
  if (threads > windows) threads = windows ? std::uint32_t(windows) : 1;

  std::vector<std::unique_ptr<WindowCoder>> coders;
  std::vector<std::vector<std::uint8_t>> outputs(threads);
  for (std::uint32_t i = 0; i < threads; ++i) {
    coders.emplace_back(new WindowCoder(*this));
    if (!coders.back()->Allocate()) return Fail("out of memory for a window"), 0;
  }
  // A batch of windows, one per thread, then written in order: memory stays per thread.
  for (std::uint64_t first = 0; first < windows; first += threads) {
    const std::uint32_t batch =
        std::uint32_t(windows - first < threads ? windows - first : threads);
    std::vector<char> done(batch, 0);
    auto run = [&](std::uint32_t i) {
      const std::uint64_t offset = (first + i) * m_settings.windowBytes;
      const std::uint64_t left = size - offset;
      const std::uint32_t length =
          left < m_settings.windowBytes ? std::uint32_t(left) : m_settings.windowBytes;
      done[i] = coders[i]->Encode(target, offset, length, outputs[i]);
    };
    if (batch == 1) {
      run(0);
    } else {
      std::vector<std::thread> workers;
      for (std::uint32_t i = 0; i < batch; ++i) workers.emplace_back(run, i);
      for (auto& w : workers) w.join();
    }
    for (std::uint32_t i = 0; i < batch; ++i) {
      if (!done[i]) return Fail(coders[i]->Error()), 0;
      if (!sink.Write(outputs[i].data(), std::uint32_t(outputs[i].size()))) {
        return Fail("the delta could not be written"), 0;
      }
    }
  }
  return 1;
}
