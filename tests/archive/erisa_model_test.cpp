// The frequency model and the context tree: ordering, halving and growth.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/erisa_model.h"
#include "erisa_test_support.h"

namespace {

using erisa_test::Bytes;

std::vector<std::uint32_t> Counts(const ERISAFrequencyModel& m) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t i = 0; i < m.entryCount; ++i) counts.push_back(m.entries[i].count);
  return counts;
}

TEST(ERISAFrequencyModel, IncrementMovesEntryBehindFirstNotSmallerCount) {
  ERISAFrequencyModel m;
  m.SetUniform();
  m.Increment(200);  // symbol 200 passes every count-1 entry
  EXPECT_EQ(m.entries[0].symbol, 200);
  EXPECT_EQ(m.entries[0].count, 2);
  EXPECT_EQ(m.entries[1].symbol, 0);
  EXPECT_EQ(m.entries[200].symbol, 199);
  EXPECT_EQ(m.entries[201].symbol, 201);
  m.Increment(256);  // the escape stops behind symbol 200, which has count 2
  EXPECT_EQ(m.entries[1].symbol, ERISA_ESCAPE);
  EXPECT_EQ(m.entries[1].count, 2);
  m.Increment(1);  // the escape again, now ahead of 200 (2 < 3)
  EXPECT_EQ(m.entries[0].symbol, ERISA_ESCAPE);
  EXPECT_EQ(m.entries[1].symbol, 200);
  EXPECT_EQ(m.total, 260u);
}

TEST(ERISAFrequencyModel, HalvesWhenTotalReaches8192) {
  ERISAFrequencyModel m;
  m.SetUniform();
  m.slots[5].count = 7;
  // Symbol 0 gets count 3, symbol 1 count 2; the rest stay 1.
  for (int i = 0; i < 2; ++i) m.Increment(static_cast<std::uint32_t>(m.Find(0)));
  m.Increment(static_cast<std::uint32_t>(m.Find(1)));
  // Grow symbol 2 until the total is just below the threshold.
  while (m.total < ERISAFrequencyModel::HalvingTotal - 1)
    m.Increment(static_cast<std::uint32_t>(m.Find(2)));
  const std::uint32_t big = m.entries[0].count;
  ASSERT_EQ(m.entries[0].symbol, 2);
  m.Increment(0);  // total reaches 8192: halved at once
  EXPECT_EQ(m.entries[0].count, (big + 1 + 1) / 2);
  EXPECT_EQ(m.entries[m.Find(0)].count, 2u);  // 3 -> 2
  EXPECT_EQ(m.entries[m.Find(1)].count, 1u);  // 2 -> 1
  EXPECT_EQ(m.entries[m.Find(3)].count, 1u);  // 1 -> 1
  EXPECT_EQ(m.slots[5].count, 3);
  std::uint32_t sum = 0;
  for (std::uint32_t c : Counts(m)) sum += c;
  EXPECT_EQ(m.total, sum);
  EXPECT_LT(m.total, ERISAFrequencyModel::HalvingTotal / 2 + 300);
}

TEST(ERISAFrequencyModel, CostIsBitsToReachTotal) {
  ERISAFrequencyModel m;
  m.SetUniform();
  EXPECT_EQ(m.CostOfCount(1), 9u);    // 1 * 512 >= 257
  EXPECT_EQ(m.CostOfCount(257), 0u);  // the whole total
  EXPECT_EQ(m.CostOfCount(129), 1u);
  EXPECT_EQ(m.CostOfCount(128), 2u);
}

// Plain versions of the model's lookups, to check its block sums and bisection against.
struct Reference {
  std::vector<std::uint32_t> counts;
  std::vector<int> symbols;

  explicit Reference(const ERISAFrequencyModel& m) {
    for (std::uint32_t i = 0; i < m.entryCount; ++i) {
      counts.push_back(m.entries[i].count);
      symbols.push_back(m.entries[i].symbol);
    }
  }
  void Increment(std::uint32_t index) {
    const std::uint32_t c = counts[index] + 1;
    const int symbol = symbols[index];
    std::uint32_t j = index;
    while (j > 0 && counts[j - 1] < c) {
      counts[j] = counts[j - 1];
      symbols[j] = symbols[j - 1];
      --j;
    }
    counts[j] = c;
    symbols[j] = symbol;
  }
  std::uint32_t CumulativeCount(std::uint32_t index) const {
    std::uint32_t cum = 0;
    for (std::uint32_t i = 0; i < index; ++i) cum += counts[i];
    return cum;
  }
};

void ExpectSameLookups(const ERISAFrequencyModel& m, const Reference& ref,
                       const std::uint16_t* entryIndex, int step) {
  ASSERT_EQ(m.entryCount, ref.counts.size()) << "step " << step;
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < m.entryCount; ++i) {
    ASSERT_EQ(m.entries[i].count, ref.counts[i]) << "step " << step << ", entry " << i;
    ASSERT_EQ(m.entries[i].symbol, ref.symbols[i]) << "step " << step << ", entry " << i;
    ASSERT_EQ(entryIndex[ref.symbols[i] + 1], i) << "step " << step << ", entry " << i;
    ASSERT_EQ(m.CumulativeCount(i), total) << "step " << step << ", entry " << i;
    // Every target inside this entry's share of the total finds it, with its cum.
    for (std::uint32_t t : {total, total + ref.counts[i] - 1}) {
      std::uint32_t cum = 0;
      ASSERT_EQ(m.FindTarget(t, cum), static_cast<int>(i)) << "step " << step << ", target " << t;
      ASSERT_EQ(cum, total);
      // As the decoder asks: target = floor(scaled / range), for the extreme ranges.
      for (std::uint32_t range : {0x8000u, 0xFFFFu}) {
        for (std::uint32_t scaled : {t * range, t * range + range - 1}) {
          ASSERT_EQ(m.FindScaled(scaled, range, cum), static_cast<int>(i))
              << "step " << step << ", target " << t << ", range " << range;
          ASSERT_EQ(cum, total);
        }
      }
    }
    total += ref.counts[i];
  }
  ASSERT_EQ(m.total, total) << "step " << step;
  std::uint32_t cum = 0;
  EXPECT_EQ(m.FindTarget(total, cum), -1) << "step " << step;
}

TEST(ERISAFrequencyModel, BlockLookupsEntryIndexAndIncrementMatchPlainScans) {
  // Skewed and flat use, pushes into a partly filled model, and several halvings on the way.
  ERISAModelSet set;
  set.Reset();
  // A model seeded like a new context model: only a few entries, then pushes.
  ERISAFrequencyModel& m = set.pool->models[0];
  m.SetUniform();
  for (int i = 0; i < 3000; ++i)
    m.Increment(static_cast<std::uint32_t>(m.Find(i % 7 == 0 ? 'e' : 'a')));
  m.entryCount = 3;  // keep three entries, as a model copied from a skewed parent
  m.entries[2].count = 1;
  m.RecountBlocks();
  m.total = m.CumulativeCount(2) + 1;

  erisa_test::Prng rng(11);
  Reference ref(m);
  std::uint16_t entryIndex[ERISAFrequencyModel::MaxEntries];
  m.BuildEntryIndex(entryIndex);
  ExpectSameLookups(m, ref, entryIndex, -1);
  int nextNew = ERISA_ESCAPE;  // pushed in ascending order, skipping those present
  for (int step = 0; step < 40000; ++step) {
    const std::uint32_t r = rng.Next();
    while (nextNew < 256 && entryIndex[nextNew + 1] != ERISAFrequencyModel::NoEntry) ++nextNew;
    if (nextNew < 256 && r % 97 == 0) {
      m.Push(nextNew);
      entryIndex[nextNew + 1] = static_cast<std::uint16_t>(m.entryCount - 1);
      ref.counts.push_back(1);
      ref.symbols.push_back(nextNew);
    } else {
      // Mostly the front (skewed), sometimes anywhere (flat).
      std::uint32_t index = (r >> 8) % (r & 1 ? m.entryCount : (m.entryCount + 7) / 8);
      const bool halves = m.total + 1 >= ERISAFrequencyModel::HalvingTotal;
      m.Increment(index, entryIndex);
      ref.Increment(index);
      if (halves) {
        for (std::uint32_t& c : ref.counts) c = (c + 1) / 2;
      }
    }
    if (step % 97 == 0 || m.total < 300) ExpectSameLookups(m, ref, entryIndex, step);
    if (::testing::Test::HasFatalFailure()) break;
  }
  ExpectSameLookups(m, ref, entryIndex, 40000);
  set.Release();
}

class ModelPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { set_.Reset(); }
  void TearDown() override { set_.Release(); }

  // Appends c to the ring and grows the tree as a literal coded in the selected model would.
  void Literal(std::uint8_t c) {
    ERISAHistory& h = *set_.history;
    std::uint32_t depth;
    ERISAFrequencyModel* q = set_.pool->Select(h.ring, h.ringIndex, depth);
    int e = q->Find(c);
    if (e >= 0) {
      q->Increment(static_cast<std::uint32_t>(e));
    } else {
      q->Increment(static_cast<std::uint32_t>(q->Find(ERISA_ESCAPE)));
      set_.pool->root.Increment(static_cast<std::uint32_t>(set_.pool->root.Find(c)));
      q->Push(c);
    }
    h.Append(c);
    set_.pool->Grow(q, depth, c, h.ring, h.ringIndex);
  }

  ERISAModelSet set_;
};

TEST_F(ModelPoolTest, FirstLiteralGrowsEscapeOnlyModelUnderItsSlot) {
  Literal('A');
  ERISAModelPool& pool = *set_.pool;
  ASSERT_EQ(pool.count, 1u);
  EXPECT_EQ(pool.root.slots['A' >> 1].child, 0);
  EXPECT_EQ(pool.root.slots['A' >> 1].count, 1);
  const ERISAFrequencyModel& created = pool.models[0];
  ASSERT_EQ(created.entryCount, 1u);
  EXPECT_EQ(created.entries[0].symbol, ERISA_ESCAPE);
  EXPECT_EQ(created.total, 1u);
  // 'A' and '@' share the slot (0x41 >> 1 == 0x40 >> 1): both select the new model.
  std::uint32_t depth;
  const std::uint8_t ring[4] = {'@', 0, 0, 0};
  EXPECT_EQ(pool.Select(ring, 1, depth), &pool.models[0]);
  EXPECT_EQ(depth, 1u);
}

TEST_F(ModelPoolTest, NewModelIsSeededFromSelectedModelCountsDividedBy16) {
  ERISAModelPool& pool = *set_.pool;
  // Make 'x' frequent in the root: 40 increments (count 41 -> 2 after division by 16).
  for (int i = 0; i < 40; ++i) pool.root.Increment(static_cast<std::uint32_t>(pool.root.Find('x')));
  for (int i = 0; i < 15; ++i) pool.root.Increment(static_cast<std::uint32_t>(pool.root.Find('y')));
  Literal('q');  // a depth-1 model under slot 'q'>>1, copied from the root
  ASSERT_EQ(pool.count, 1u);
  const ERISAFrequencyModel& created = pool.models[0];
  ASSERT_EQ(created.entryCount, 3u);  // 'x' (41/16), 'y' (16/16), escape
  EXPECT_EQ(created.entries[0].symbol, 'x');
  EXPECT_EQ(created.entries[0].count, 2);
  EXPECT_EQ(created.entries[1].symbol, 'y');
  EXPECT_EQ(created.entries[1].count, 1);
  EXPECT_EQ(created.entries[2].symbol, ERISA_ESCAPE);
  EXPECT_EQ(created.total, 4u);
}

TEST_F(ModelPoolTest, GrowthCountsTheNewByteAndWalksTheNewRing) {
  ERISAModelPool& pool = *set_.pool;
  // "abab...": 'a' is coded in the root (no model for context 'b' yet), 'b' in the model of
  // context 'a', whose counter at slot 'b'>>3 must reach 8 before the walk along the new ring
  // (most recent 'b') creates the model of context 'b'. The next 'b' then creates the
  // depth-2 model of context "ab" under it.
  std::vector<int> grewAt;
  for (int i = 1; i <= 40; ++i) {
    std::uint32_t before = pool.count;
    Literal(i % 2 ? 'a' : 'b');
    if (pool.count != before) grewAt.push_back(i);
  }
  ASSERT_GE(grewAt.size(), 3u);
  EXPECT_EQ(grewAt[0], 1);
  EXPECT_EQ(grewAt[1], 16);
  EXPECT_EQ(grewAt[2], 18);
  const std::uint8_t ring[4] = {'a', 'b', 0, 0};  // most recent 'b', before it 'a'
  std::uint32_t depth;
  pool.Select(ring, 2, depth);
  EXPECT_GE(depth, 2u);
}

TEST_F(ModelPoolTest, PoolStopsGrowingAt2048Models) {
  ERISAModelPool& pool = *set_.pool;
  erisa_test::Prng rng(7);
  for (int i = 0; i < 400000 && pool.count < ERISAModelPool::MaxModels; ++i) {
    Literal(static_cast<std::uint8_t>(rng.Next() >> 5));
  }
  ASSERT_EQ(pool.count, ERISAModelPool::MaxModels);
  auto slotSum = [&pool] {
    std::uint64_t sum = 0;
    for (const auto& s : pool.root.slots) sum += s.count;
    for (const auto& m : pool.models)
      for (const auto& s : m.slots) sum += s.count;
    return sum;
  };
  const std::uint64_t before = slotSum();
  for (int i = 0; i < 1000; ++i) Literal(static_cast<std::uint8_t>(rng.Next() >> 5));
  EXPECT_EQ(pool.count, ERISAModelPool::MaxModels);
  EXPECT_LE(slotSum(), before);  // counters stop counting (halving may still lower them)
}

TEST_F(ModelPoolTest, PackedChildLinksFollowTheSlotsAndAResetClearsThem) {
  ERISAModelPool& pool = *set_.pool;
  erisa_test::Prng rng(3);
  auto expectSameLinks = [&pool] {
    for (std::uint32_t n = 0; n <= pool.count; ++n) {
      const ERISAFrequencyModel& m = n ? pool.models[n - 1] : pool.root;
      for (std::uint32_t i = 0; i < ERISAFrequencyModel::SlotCount; ++i)
        ASSERT_EQ(pool.children[n][i], m.slots[i].child) << "model row " << n << ", slot " << i;
    }
  };
  for (int i = 0; i < 3000; ++i)
    Literal(static_cast<std::uint8_t>("etaoin shrdlu"[rng.Next() % 13]));
  ASSERT_GT(pool.count, 20u);
  expectSameLinks();
  set_.Reset();  // a new stream on the same memory: only the root, without children
  ASSERT_EQ(pool.count, 0u);
  std::uint32_t depth = 9;
  const std::uint8_t ring[4] = {'e', 't', 'a', 'o'};
  EXPECT_EQ(pool.Select(ring, 0, depth), &pool.root);
  EXPECT_EQ(depth, 0u);
  for (int i = 0; i < 200; ++i) Literal(static_cast<std::uint8_t>(rng.Next()));
  expectSameLinks();
}

// A copy or run appended at once leaves the history as byte-by-byte Appends do: ring, wrap
// mark, mirrored tail and occurrence index alike, also for copies that read bytes they wrote
// and across the end of the 64 KiB ring.
TEST(ERISAHistory, CopiesAndRunsAppendedAtOnceMatchByteByByteAppends) {
  struct Case {
    std::uint32_t start;     // history position before the copy
    std::uint32_t distance;  // the copy reads from this many bytes back; 0: a run
    std::uint32_t count;
  };
  const Case cases[] = {
      {10, 1, 1},      {10, 3, 2},     {300, 2, 7},    {300, 0, 3},       {100, 0, 255},
      {200, 250, 255}, {65530, 5, 12}, {65500, 0, 60}, {65535, 65535, 4}, {0, 0, 5},
  };
  erisa_test::Prng rng(5);
  for (const Case& c : cases) {
    ERISAModelSet a, b;
    a.Reset();
    b.Reset();
    // The same past in both, up to the start position (wrapping once for starts near 0).
    const std::uint32_t past = c.start < 300 ? c.start + ERISAHistory::Size : c.start;
    for (std::uint32_t i = 0; i < past; ++i) {
      const std::uint8_t v = static_cast<std::uint8_t>(rng.Next() % 5);
      a.history->Append(v);
      b.history->Append(v);
    }
    std::vector<std::uint8_t> outA(c.count), outB(c.count);
    if (c.distance == 0) {
      const std::uint8_t v = a.history->LastByte();
      for (std::uint32_t j = 0; j < c.count; ++j) {
        a.history->Append(v);
        outA[j] = v;
      }
      b.history->AppendRun(outB.data(), c.count);
    } else {
      std::uint32_t source = (c.start - c.distance) & ERISAHistory::Mask;
      for (std::uint32_t j = 0; j < c.count; ++j) {
        const std::uint8_t v = a.history->bytes[source];
        source = (source + 1) & ERISAHistory::Mask;
        a.history->Append(v);
        outA[j] = v;
      }
      EXPECT_EQ(
          b.history->AppendCopy((c.start - c.distance) & ERISAHistory::Mask, outB.data(), c.count),
          source);
    }
    EXPECT_EQ(outA, outB) << "start " << c.start << ", count " << c.count;
    EXPECT_EQ(std::memcmp(a.history, b.history, sizeof(ERISAHistory)), 0)
        << "start " << c.start << ", distance " << c.distance << ", count " << c.count;
    a.Release();
    b.Release();
  }
}

}  // namespace
