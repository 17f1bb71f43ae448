// The delta encoder: what it writes decodes to the new file, by our decoder and by the Debian
// package's delta tool; moved data anywhere in the old file is found; windows and threads do
// not change the bytes written.
#include "archive/vcdiff_encoder.h"

#include <gtest/gtest.h>

#include "archive/vcdiff_test_support.h"

namespace {

using namespace vcdiff_test;

// `delta` holds whatever reached the sink, so it means something only when `ok` is true.
struct Encoded {
  bool ok = false;
  Bytes delta;
  std::string error;
};

// Runs one whole encoding in memory. PrepareSource has to succeed before Encode is tried, as &&
// stops at the first result other than 1; the error text is fetched either way so that a caller
// can print it.
Encoded Encode(const Bytes& old, const Bytes& target, EVCDiffEncoder::Settings settings = {}) {
  VectorFile oldFile(ESLFileObject::modeRead, old);
  VectorFile newFile(ESLFileObject::modeRead, target);
  VectorFile deltaFile(ESLFileObject::modeRead | ESLFileObject::modeWrite);
  vcdiff::FileSource source(oldFile), input(newFile);
  vcdiff::FileSink sink(deltaFile);
  EVCDiffEncoder encoder(settings);
  Encoded result;
  result.ok = encoder.PrepareSource(&source) == 1 && encoder.Encode(input, sink) == 1;
  result.error = encoder.GetErrorText();
  result.delta = deltaFile.bytes();
  return result;
}

TEST(VCDiffEncoder, DeltasDecodeToTheNewFile) {
  const Bytes old = MakeOld(300 * 1024, 1);
  Bytes zeros(70000, 0);
  Bytes tail = MakeNew(old, 3);
  // The zeros go in 1000 bytes from the start, so the run has ordinary data on both sides.
  tail.insert(tail.begin() + 1000, zeros.begin(), zeros.end());
  // A short repeat after every new byte: more instructions than the window's lists hold.
  Bytes dense;
  for (int i = 0; i < 20000; ++i) {
    for (char c : std::string("abcd")) dense.push_back(std::uint8_t(c));
    // The fifth byte keeps changing: i * 37 runs through 256 values before it repeats, and i >> 8
    // shifts the next round by one. For i = 0 it is 0; for i = 256 it is 9472 + 1, which is 1 as a
    // byte.
    dense.push_back(std::uint8_t(i * 37 + (i >> 8)));
  }
  struct Case {
    const char* name;
    Bytes old, target;
  };
  const Case cases[] = {
      {"edited", old, MakeNew(old, 2)},
      {"with a run of zeros", old, tail},
      {"same", old, old},
      {"no old file", {}, MakeNew(old, 4)},
      {"empty new file", old, {}},
      {"tiny", Text("abc"), Text("abcd")},
      {"unrelated", MakeOld(5000, 9), MakeOld(7000, 10)},
      {"an instruction every few bytes", {}, dense},
  };
  for (const Case& c : cases) {
    // 8 MiB is more than any target here; 4096 bytes cuts the larger ones into many windows.
    for (std::uint32_t window : {8u << 20, 4096u}) {
      for (bool selfCopies : {true, false}) {
        EVCDiffEncoder::Settings settings;
        settings.windowBytes = window;
        settings.selfCopies = selfCopies;
        const Encoded e = Encode(c.old, c.target, settings);
        ASSERT_TRUE(e.ok) << c.name << ": " << e.error;
        const Decoded d = Decode(e.delta, c.old);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_TRUE(d.target == c.target)
            << c.name << ", windows of " << window << (selfCopies ? ", self copies" : "");
      }
    }
  }
}

TEST(VCDiffEncoder, FindsMovedDataAnywhereInTheOldFile) {
  // Eight blocks of random bytes in a new order: nothing to gain but copies from far away,
  // through an index small enough that most positions are not sampled.
  std::mt19937 rng(3);
  Bytes old(8 * 65536);
  for (auto& b : old) b = std::uint8_t(rng());
  Bytes target;
  // No block keeps its place and no two neighbours stay together, so the target cannot be covered
  // by fewer than eight copies.
  for (int block : {5, 0, 7, 2, 6, 1, 4, 3}) {
    target.insert(target.end(), old.begin() + block * 65536, old.begin() + (block + 1) * 65536);
  }
  EVCDiffEncoder::Settings settings;
  settings.indexBytes = 64 * 1024;
  const Encoded e = Encode(old, target, settings);
  ASSERT_TRUE(e.ok) << e.error;
  // The target is 524288 random bytes. Missing even one block would put 65536 literal bytes in the
  // delta, so 200 bytes leaves room for little but copies.
  EXPECT_LT(e.delta.size(), 200u);
  const Decoded d = Decode(e.delta, old);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.target == target);
}

TEST(VCDiffEncoder, ThreadsWriteTheSameDelta) {
  const Bytes old = MakeOld(400 * 1024, 5);
  const Bytes target = MakeNew(old, 6);
  EVCDiffEncoder::Settings settings;
  settings.windowBytes = 32 * 1024;
  const Encoded one = Encode(old, target, settings);
  // Only the thread count differs between the two runs. Windows of 32 KiB cut the target into
  // several, which gives four threads something to share.
  settings.threads = 4;
  const Encoded four = Encode(old, target, settings);
  ASSERT_TRUE(one.ok && four.ok);
  EXPECT_TRUE(one.delta == four.delta);
}

TEST(VCDiffEncoder, ReportsAnOldFileThatCannotBeRead) {
  struct Failing : vcdiff::Source {
    // Claims 1 MiB so that there is something to read; a size of zero could succeed without
    // touching ReadAt.
    std::uint64_t GetSize() override { return 1 << 20; }
    bool ReadAt(std::uint64_t, void*, std::uint32_t) override { return false; }
  } failing;
  EVCDiffEncoder encoder({});
  EXPECT_EQ(encoder.PrepareSource(&failing), 0);
  EXPECT_NE(std::string(encoder.GetErrorText()).find("old file"), std::string::npos);
}

TEST(VCDiffEncoder, ThePeerToolDecodesOurDeltas) {
  if (!HavePeer()) GTEST_SKIP() << "the peer delta tool is not installed";
  const Bytes old = MakeOld(600 * 1024, 11);
  const Bytes target = MakeNew(old, 12);
  PeerFolder folder;
  WriteFile(folder("old"), old);
  for (std::uint32_t window : {8u << 20, 65536u}) {
    EVCDiffEncoder::Settings settings;
    settings.windowBytes = window;
    const Encoded e = Encode(old, target, settings);
    ASSERT_TRUE(e.ok) << e.error;
    WriteFile(folder("delta"), e.delta);
    // -f lets the second pass overwrite the file `new` left by the first.
    ASSERT_TRUE(folder.Run("-d -f -s old delta new")) << "windows of " << window;
    EXPECT_TRUE(ReadFile(folder("new")) == target) << "windows of " << window;
  }
}

}  // namespace
