// The adaptive models of the ERISA coder and the stream state both sides keep in step: the
// context tree in its model pool, the context ring, the history and the occurrence index.
#pragma once
#include <cstdint>

enum : int { ERISA_ESCAPE = -1 };

// An adaptive frequency table whose entries stay sorted by non-increasing count, so that the
// decoder's linear scan ends early on frequent symbols. The slots link a context model to its
// children in the tree and count how often each child context has been seen.
//
// blockSums caches the count sum of each run of 16 entries (0 for entries not in use), so that
// finding the entry of a target and the sum before an entry skip whole blocks. It stays exact
// because an increment changes exactly one count (see Increment); every operation that changes
// counts keeps it, and nothing else may write the counts.
struct ERISAFrequencyModel {
  enum : std::uint32_t {
    MaxEntries = 257,
    SlotCount = 128,
    HalvingTotal = 0x2000,
    BlockShift = 4,
    BlockSize = 1u << BlockShift,
    BlockCount = (MaxEntries + BlockSize - 1) / BlockSize,
  };

  struct Entry {
    std::uint16_t count;
    std::int16_t symbol;  // a byte value, or ERISA_ESCAPE
  };
  struct Slot {
    std::uint16_t count;  // growth counter
    std::int16_t child;   // model number in the pool, or -1
  };

  // The header, the block sums and the first entries share a cache line: decoding a frequent
  // symbol touches no other part of the model.
  std::uint32_t total;
  std::uint32_t entryCount;
  std::uint16_t blockSums[BlockCount];  // sums stay below 2^16: total is at most 8192
  Entry entries[MaxEntries];
  Slot slots[SlotCount];

  // 256 byte values in ascending order, then ERISA_ESCAPE, all counts 1; no children.
  void SetUniform();
  // Count of entry `index` + 1, moved forward to keep the order; halves at a total of 8192.
  // With `entryIndex` (see BuildEntryIndex), the entry numbers of the moved symbols are kept
  // up to date in it.
  void Increment(std::uint32_t index, std::uint16_t* entryIndex = nullptr) {
    // Inline for the common case, an entry that stays in its place.
    const std::uint32_t count = entries[index].count + 1u;
    if (index > 0 && entries[index - 1].count < count) return IncrementMoving(index, entryIndex);
    entries[index].count = static_cast<std::uint16_t>(count);
    ++blockSums[index >> BlockShift];
    if (++total >= HalvingTotal) Halve();
  }
  // Increment of an entry that passes others.
  void IncrementMoving(std::uint32_t index, std::uint16_t* entryIndex);
  // Fills entryIndex[symbol + 1] (MaxEntries slots) with each symbol's entry number, or
  // NoEntry: a lookup table for the encoder's busiest models, kept by Increment and Push.
  enum : std::uint16_t { NoEntry = 0xFFFF };
  void BuildEntryIndex(std::uint16_t* entryIndex) const;
  void Halve();
  // A new last entry with count 1. The caller makes sure the symbol is not present yet, which
  // keeps the entry count within 257.
  void Push(int symbol);

  // Sets blockSums from the counts of the entries in use.
  void RecountBlocks();

  // Sum of the counts of the entries before `index`.
  std::uint32_t CumulativeCount(std::uint32_t index) const {
    std::uint32_t cum = 0;
    const std::uint32_t block = index >> BlockShift;
    for (std::uint32_t b = 0; b < block; ++b) cum += blockSums[b];
    for (std::uint32_t i = block << BlockShift; i < index; ++i) cum += entries[i].count;
    return cum;
  }

  // The first entry i whose counts up to and including it exceed `target`, with `cum` set to
  // the sum before it; -1 when target is not below the total.
  int FindTarget(std::uint32_t target, std::uint32_t& cum) const {
    return FindScaled(target, 1, cum);
  }

  // The same for target = floor(scaledTarget / scale), without dividing: for an integer sum
  // C, floor(a / s) < C exactly when a < C * s. scaledTarget and total * scale stay below 2^32.
  int FindScaled(std::uint32_t scaledTarget, std::uint32_t scale, std::uint32_t& cum) const {
    std::uint32_t sum = 0, b = 0;
    const std::uint32_t blocks = (entryCount + BlockSize - 1) >> BlockShift;
    while (b < blocks && scaledTarget >= (sum + blockSums[b]) * scale) sum += blockSums[b++];
    if (b == blocks) return -1;
    // The block's sum takes the target, so an entry in use within it is found.
    std::uint32_t i = b << BlockShift;
    for (;; ++i) {
      const std::uint32_t count = entries[i].count;
      if (scaledTarget < (sum + count) * scale) break;
      sum += count;
    }
    cum = sum;
    return static_cast<int>(i);
  }

  // Entry index of `symbol`, or -1.
  int Find(int symbol) const {
    for (std::uint32_t i = 0; i < entryCount; ++i) {
      if (entries[i].symbol == symbol) return static_cast<int>(i);
    }
    return -1;
  }
  // Estimated code length in bits of the entry with this count: the smallest k with
  // count * 2^k >= total.
  std::uint32_t CostOfCount(std::uint32_t count) const {
    if (count == 0) return 32;  // never in a model kept by these rules
    if (count >= total) return 0;
    // count << k0 has the same top bit as total; one more doubling passes it if needed.
    const std::uint32_t k = static_cast<std::uint32_t>(__builtin_clz(count) - __builtin_clz(total));
    return (count << k) >= total ? k : k + 1;
  }
};

// The recent past of a stream: the last 4 bytes (context ring), the last 64 KiB (history) and,
// for every byte value, where in the history it was written the last 256 times.
struct ERISAHistory {
  enum : std::uint32_t { Size = 0x10000, Mask = Size - 1, Occurrences = 256 };

  // Positions are below 65,536, so 16 bits hold them; the smaller index stays in cache.
  struct OccurrenceRow {
    std::uint32_t next;  // slot that the next occurrence goes to
    std::uint16_t positions[Occurrences];
  };

  // The first MirrorSize bytes of the ring are repeated behind its end, so that a run of up
  // to MirrorSize bytes starting anywhere in it can be read without wrapping the position.
  enum : std::uint32_t { MirrorSize = 256 };

  std::uint8_t ring[4];
  std::uint32_t ringIndex;
  std::uint32_t position;  // where the next byte goes
  // Set once the position has wrapped: every byte and row may then have been written.
  // Until then only bytes[0, position) and, while position < 256, rows[v].positions[0, next)
  // are, which is all a reset has to clear.
  std::uint32_t wrapped;
  std::uint8_t bytes[Size + MirrorSize];
  OccurrenceRow rows[256];

  // All zero. `fresh`: the memory holds anything (just allocated), so all of it is cleared.
  void Reset(bool fresh);

  void Append(std::uint8_t c) {
    ring[ringIndex] = c;
    ringIndex = (ringIndex + 1) & 3;
    OccurrenceRow& row = rows[c];
    row.positions[row.next] = static_cast<std::uint16_t>(position);
    row.next = (row.next + 1) & (Occurrences - 1);
    bytes[position] = c;
    if (position < MirrorSize) bytes[Size + position] = c;
    position = (position + 1) & Mask;
    wrapped |= position == 0;
  }
  // Append for each of `count` bytes (at most 255) that a copy reads from `source` (a history
  // position; each byte may be one this copy wrote) into `out`: the occurrence index per
  // byte, the ring and the wrap mark once. Returns the position after the last byte read.
  std::uint32_t AppendCopy(std::uint32_t source, std::uint8_t* out, std::uint32_t count) {
    std::uint32_t at = position;
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint8_t c = bytes[source];
      source = (source + 1) & Mask;
      OccurrenceRow& row = rows[c];
      row.positions[row.next] = static_cast<std::uint16_t>(at);
      row.next = (row.next + 1) & (Occurrences - 1);
      bytes[at] = c;
      if (at < MirrorSize) bytes[Size + at] = c;
      out[j] = c;
      at = (at + 1) & Mask;
      wrapped |= at == 0;
    }
    position = at;
    SetRingFromHistory(count);
    return source;
  }
  // The same for a run of the last byte.
  void AppendRun(std::uint8_t* out, std::uint32_t count) {
    const std::uint8_t c = LastByte();
    OccurrenceRow& row = rows[c];
    std::uint32_t at = position, next = row.next;
    for (std::uint32_t j = 0; j < count; ++j) {
      row.positions[next] = static_cast<std::uint16_t>(at);
      next = (next + 1) & (Occurrences - 1);
      bytes[at] = c;
      if (at < MirrorSize) bytes[Size + at] = c;
      out[j] = c;
      at = (at + 1) & Mask;
      wrapped |= at == 0;
    }
    row.next = next;
    position = at;
    SetRingFromHistory(count);
  }
  // After `count` bytes were written to the history without the ring: the ring as Append
  // would have left it (its last min(count, 4) entries are the last bytes written).
  void SetRingFromHistory(std::uint32_t count) {
    const std::uint32_t n = count < 4 ? count : 4;
    std::uint32_t r = (ringIndex + count - n) & 3;
    for (std::uint32_t j = n; j > 0; --j) {
      ring[r] = bytes[(position - j) & Mask];
      r = (r + 1) & 3;
    }
    ringIndex = (ringIndex + count) & 3;
  }
  std::uint8_t LastByte() const { return bytes[(position - 1) & Mask]; }
  // History position of the k-th most recent recorded occurrence of `value` (k = 1: latest).
  std::uint32_t Occurrence(std::uint8_t value, std::uint32_t k) const {
    const OccurrenceRow& row = rows[value];
    return row.positions[(row.next - k) & (Occurrences - 1)];
  }
};

// The root model and up to 2048 context models in one block, addressed by number.
struct ERISAModelPool {
  enum : std::uint32_t { MaxModels = 2048, Levels = 4 };

  std::uint32_t count;  // context models in use
  ERISAFrequencyModel root;
  ERISAFrequencyModel models[MaxModels];
  // The slots' child links once more, packed: row 0 is the root's, row n + 1 model n's. The
  // walk of Select reads only these 512 KB, which stay in cache, where the slots are spread
  // over the models' 3 MB. Written wherever a slot's child is (Reset, AddAlongRing).
  std::int16_t children[MaxModels + 1][ERISAFrequencyModel::SlotCount];

  // Context byte of level j is the (j+1)-th most recent byte, reduced by the level's shift.
  static const std::uint8_t LevelShift[Levels];
  static const std::uint16_t GrowthThreshold[Levels];

  // Empty tree, uniform root.
  void Reset();

  // The deepest model along the context ring, and its depth (0 = the root, up to 4).
  ERISAFrequencyModel* Select(const std::uint8_t ring[4], std::uint32_t ringIndex,
                              std::uint32_t& depth) {
    std::uint32_t row = 0;
    std::uint32_t d = 0;
    for (; d < Levels; ++d) {
      std::uint32_t context = ring[(ringIndex - 1 - d) & 3];
      int child = children[row][context >> LevelShift[d]];
      if (child < 0) break;
      row = static_cast<std::uint32_t>(child) + 1;
    }
    depth = d;
    return row ? &models[row - 1] : &root;
  }

  // After literal `symbol` was coded in `q` (of depth `depth`) and appended to the ring: counts
  // the child context in q and, once it is frequent enough, adds the first model missing along
  // the ring's path, seeded from q.
  // True when a model was added.
  bool Grow(ERISAFrequencyModel* q, std::uint32_t depth, std::uint8_t symbol,
            const std::uint8_t ring[4], std::uint32_t ringIndex) {
    // Counting is inline: it is all that happens for nearly every literal.
    if (count >= MaxModels || depth >= Levels) return false;
    ERISAFrequencyModel::Slot& counter = q->slots[symbol >> LevelShift[depth]];
    counter.count = static_cast<std::uint16_t>(counter.count + 1);
    if (counter.count < GrowthThreshold[depth]) return false;
    return AddAlongRing(q, depth, ring, ringIndex);
  }
  // The walk of Grow once the counter reached its threshold; true when a model was added.
  bool AddAlongRing(ERISAFrequencyModel* q, std::uint32_t depth, const std::uint8_t ring[4],
                    std::uint32_t ringIndex);
};

// Model memory of one context, allocated from the library heap on first use and kept.
struct ERISAModelSet {
  ERISAModelPool* pool = nullptr;
  ERISAHistory* history = nullptr;
  ERISAFrequencyModel* flat = nullptr;  // copy length, copy index, run length

  ERISAFrequencyModel& CopyLengthModel() { return flat[0]; }
  ERISAFrequencyModel& CopyIndexModel() { return flat[1]; }
  ERISAFrequencyModel& RunLengthModel() { return flat[2]; }

  // Allocates what is missing, then sets every model and the history to the start state.
  void Reset();
  void Release();
};
