#include "archive/erisa_model.h"

#include <cstring>

#include "core/heap.h"
#include "core/processor.h"

void ERISAFrequencyModel::SetUniform() {
  total = MaxEntries;
  entryCount = MaxEntries;
  for (std::uint32_t i = 0; i < 256; ++i) {
    entries[i].count = 1;
    entries[i].symbol = static_cast<std::int16_t>(i);
  }
  entries[256].count = 1;
  entries[256].symbol = ERISA_ESCAPE;
  for (Slot& slot : slots) {
    slot.count = 0;
    slot.child = -1;
  }
  for (std::uint32_t b = 0; b + 1 < BlockCount; ++b) blockSums[b] = BlockSize;
  blockSums[BlockCount - 1] = MaxEntries - (BlockCount - 1) * BlockSize;
}

void ERISAFrequencyModel::RecountBlocks() {
  for (std::uint16_t& sum : blockSums) sum = 0;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    blockSums[i >> BlockShift] =
        static_cast<std::uint16_t>(blockSums[i >> BlockShift] + entries[i].count);
  }
}

void ERISAFrequencyModel::BuildEntryIndex(std::uint16_t* entryIndex) const {
  for (std::uint32_t s = 0; s < MaxEntries; ++s) entryIndex[s] = NoEntry;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    entryIndex[entries[i].symbol + 1] = static_cast<std::uint16_t>(i);
  }
}

void ERISAFrequencyModel::IncrementMoving(std::uint32_t index, std::uint16_t* entryIndex) {
  const std::int16_t symbol = entries[index].symbol;
  const std::uint16_t old = entries[index].count;
  const std::uint16_t count = static_cast<std::uint16_t>(old + 1);
  // Entries before `index` have counts >= the old count; only those equal to it are passed,
  // and they keep their order one place further back. The counts are non-increasing, so the
  // place is the first entry with a count below the new one, found by bisection.
  std::uint32_t j = index;
  if (j > 0 && entries[j - 1].count < count) {
    // Mostly the entry passes one or two others: those are looked at first.
    if (j < 3 || entries[j - 3].count >= count) {
      j -= (j >= 2 && entries[j - 2].count < count) ? 2 : 1;
      // The passed entries held the old count, so only the counts of j and index change.
      for (std::uint32_t t = index; t > j; --t) entries[t].symbol = entries[t - 1].symbol;
      if (entryIndex) {
        for (std::uint32_t t = j + 1; t <= index; ++t) {
          entryIndex[entries[t].symbol + 1] = static_cast<std::uint16_t>(t);
        }
        entryIndex[symbol + 1] = static_cast<std::uint16_t>(j);
      }
      entries[index].count = old;
      entries[j].count = count;
      entries[j].symbol = symbol;
      ++blockSums[j >> BlockShift];
      if (++total >= HalvingTotal) Halve();
      return;
    }
    // The place lies in [base, base + length); halving by a select, not a branch, because
    // the direction at each step is a coin toss to the branch predictor.
    std::uint32_t base = 0, length = j - 2;
    while (length > 1) {
      const std::uint32_t half = length >> 1;
      const std::uint32_t passes = entries[base + half - 1].count >= count;
      base += half & (0u - passes);
      length -= half;
    }
    j = base;
    // The passed entries all held the old count, so only entry j's count changes (old to
    // old + 1); the symbols rotate.
    std::memmove(&entries[j + 1], &entries[j], (index - j) * sizeof(Entry));
    if (entryIndex) {
      for (std::uint32_t t = j + 1; t <= index; ++t) {
        entryIndex[entries[t].symbol + 1] = static_cast<std::uint16_t>(t);
      }
      entryIndex[symbol + 1] = static_cast<std::uint16_t>(j);
    }
  }
  entries[j].count = count;
  entries[j].symbol = symbol;
  ++blockSums[j >> BlockShift];
  if (++total >= HalvingTotal) Halve();
}

void ERISAFrequencyModel::Halve() {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>((entries[i].count + 1u) >> 1);
    entries[i].count = c;
    sum += c;
  }
  total = sum;
  for (Slot& slot : slots) slot.count = static_cast<std::uint16_t>(slot.count >> 1);
  RecountBlocks();
}

void ERISAFrequencyModel::Push(int symbol) {
  entries[entryCount].count = 1;
  entries[entryCount].symbol = static_cast<std::int16_t>(symbol);
  ++blockSums[entryCount >> BlockShift];
  ++entryCount;
  ++total;
}

void ERISAHistory::Reset(bool fresh) {
  ESLFillMemory(ring, 0, sizeof ring);
  ringIndex = 0;
  // A stream of a few bytes dirties a few bytes: clearing only those keeps the start of a
  // small entry cheap (the whole history and index are 200 KB).
  if (fresh || wrapped) {
    ESLFillMemory(bytes, 0, sizeof bytes);
    ESLFillMemory(rows, 0, sizeof rows);
  } else {
    ESLFillMemory(bytes, 0, position);
    ESLFillMemory(bytes + Size, 0, position < MirrorSize ? position : MirrorSize);
    if (position < Occurrences) {
      for (OccurrenceRow& row : rows) {
        ESLFillMemory(row.positions, 0, row.next * sizeof row.positions[0]);
        row.next = 0;
      }
    } else {
      ESLFillMemory(rows, 0, sizeof rows);
    }
  }
  position = 0;
  wrapped = 0;
}

const std::uint8_t ERISAModelPool::LevelShift[Levels] = {1, 3, 4, 5};
const std::uint16_t ERISAModelPool::GrowthThreshold[Levels] = {1, 8, 16, 32};

void ERISAModelPool::Reset() {
  count = 0;
  root.SetUniform();
  for (std::int16_t& child : children[0]) child = -1;
}

// The counter Grow counts is chosen by the new byte itself at q's level, as the format has it.
bool ERISAModelPool::AddAlongRing(ERISAFrequencyModel* q, std::uint32_t depth,
                                  const std::uint8_t ring[4], std::uint32_t ringIndex) {
  ERISAFrequencyModel* m = &root;
  std::uint32_t row = 0;
  for (std::uint32_t level = 0; level <= depth; ++level) {
    std::uint32_t context = ring[(ringIndex - 1 - level) & 3];
    ERISAFrequencyModel::Slot& slot = m->slots[context >> LevelShift[level]];
    if (slot.child >= 0) {
      m = &models[slot.child];
      row = static_cast<std::uint32_t>(slot.child) + 1;
      continue;
    }
    // Seeded from q (not from the new model's parent): q's frequent symbols, scaled down.
    ERISAFrequencyModel& created = models[count];
    slot.child = static_cast<std::int16_t>(count);
    children[row][context >> LevelShift[level]] = slot.child;
    for (std::int16_t& child : children[count + 1]) child = -1;
    ++count;
    std::uint32_t n = 0, sum = 0;
    for (std::uint32_t i = 0; i < q->entryCount; ++i) {
      const ERISAFrequencyModel::Entry& e = q->entries[i];
      if (e.symbol == ERISA_ESCAPE || e.count < 16) continue;
      created.entries[n].count = static_cast<std::uint16_t>(e.count >> 4);
      created.entries[n].symbol = e.symbol;
      sum += e.count >> 4;
      ++n;
    }
    created.entries[n].count = 1;
    created.entries[n].symbol = ERISA_ESCAPE;
    created.entryCount = n + 1;
    created.total = sum + 1;
    for (ERISAFrequencyModel::Slot& s : created.slots) {
      s.count = 0;
      s.child = -1;
    }
    created.RecountBlocks();
    return true;
  }
  return false;
}

namespace {
// True when the memory was allocated now.
template <typename T>
bool AllocateOnce(T*& p, std::uint32_t count = 1) {
  if (p) return false;
  p = static_cast<T*>(eslHeapAllocate(nullptr, static_cast<std::uint32_t>(sizeof(T) * count), 0));
  return true;
}
template <typename T>
void FreeAndClear(T*& p) {
  if (p) eslHeapFree(nullptr, p, 0);
  p = nullptr;
}
}  // namespace

void ERISAModelSet::Reset() {
  AllocateOnce(pool);
  const bool freshHistory = AllocateOnce(history);
  AllocateOnce(flat, 3);
  pool->Reset();
  history->Reset(freshHistory);
  for (int i = 0; i < 3; ++i) flat[i].SetUniform();
}

void ERISAModelSet::Release() {
  FreeAndClear(pool);
  FreeAndClear(history);
  FreeAndClear(flat);
}
