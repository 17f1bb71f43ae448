// The delta decoder: every instruction and address mode on hand-made deltas, windows that copy
// from the old file and from earlier output, the checks on each size and address, and deltas
// made by the Debian package's delta tool.
#include "archive/vcdiff_decoder.h"

#include <gtest/gtest.h>

#include "archive/vcdiff_test_support.h"

namespace {

using namespace vcdiff_test;

TEST(VCDiffDecoder, EveryInstructionAndAddressModeMakesItsBytes) {
  const Bytes old = Text("0123456789abcdefghij");
  // A window over old[5..20): "56789abcdefghij" at addresses 0..14; the window's own bytes
  // follow from address 15.
  WindowSpec w;
  w.indicator = vcdiff::kWindowSource;
  w.segmentLength = 15;
  w.segmentPosition = 5;
  // The first addition takes "XY" and the run takes "*", which uses up the data section exactly;
  // leftovers would be refused.
  w.data = Text("XY*");
  // A copy code of size 0 has its size after it as a separate integer, here 10, and so does the
  // run code. The sizes add up to 2 + 4 + 5 + 10 + 3 + 4 + 4 = 32, the length of the expected
  // text.
  w.instructions = {
      AddCode(2),          // "XY"
      CopyCode(4, 0),      // self address 0: "5678"
      CopyCode(5, 1),      // here: 15 + 6 - 12 = 9: "efghi"
      CopyCode(0, 0), 10,  // self 15: "XY5678efgh", overlapping what it makes
      kRunCode,       3,   // "***"
      CopyCode(4, 2),      // near slot 0 (address 0) + 1: "6789"
      CopyCode(4, 6),      // same: address 9 again: "efgh"
  };
  // One entry for each of the five copies, in order; additions and runs take none. What an entry
  // means depends on the mode: the 12 is a distance back from the current address, and the 1 is an
  // offset from the address in the near slot.
  w.addresses = {0, 12, 15, 1, 9};
  const std::string expected = "XY5678efghiXY5678efgh***6789efgh";
  w.targetLength = expected.size();
  w.adler = true;
  w.adlerValue =
      vcdiff::Adler32(1, reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
  Bytes delta = Header();
  PutWindow(delta, w);
  const Decoded d = Decode(delta, old);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(std::string(d.target.begin(), d.target.end()), expected);
}

TEST(VCDiffDecoder, WindowsCopyFromEarlierOutputAndSkipTheApplicationHeader) {
  WindowSpec first;
  first.data = Text("hello, ");
  first.instructions = {AddCode(7)};
  first.targetLength = 7;
  WindowSpec second;  // "hello, " again from the output, then a copy across the segment's end
  // The segment now comes from the output made so far, so no old file is needed. Its 7 bytes have
  // addresses 0 to 6, and this window's own bytes start at 7.
  second.indicator = vcdiff::kWindowTarget;
  second.segmentLength = 7;
  second.segmentPosition = 0;
  second.instructions = {CopyCode(7, 0), CopyCode(9, 0)};
  second.addresses = {0, 3};  // address 3: "lo, " from the segment, then "hello" made here
  second.targetLength = 16;
  // The application header is its length, 4, and then four bytes, which must be stepped over to
  // find the first window.
  Bytes delta = Header(vcdiff::kHeaderAppHeader, {4, 'a', 'p', 'p', '!'});
  PutWindow(delta, first);
  PutWindow(delta, second);
  const Decoded d = Decode(delta, {});
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(std::string(d.target.begin(), d.target.end()), "hello, hello, lo, hello");
}

TEST(VCDiffDecoder, CopiesFromPastFourGibibytesOfTheOldFile) {
  // An old file of 5 GiB whose bytes are made when read, and a copy from 4.5 GiB into it:
  // offsets stay 64-bit in every build.
  struct Large : vcdiff::Source {
    static std::uint8_t At(std::uint64_t offset) {
      // The high half of the offset is mixed in so that an offset cut to 32 bits gives different
      // bytes: past 4 GiB the second term is 1, not 0.
      return std::uint8_t(offset * 7 + (offset >> 32));
    }
    std::uint64_t GetSize() override { return 5ull << 30; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) override {
      // Comparing with the space left avoids the sum of offset and bytes, which could wrap.
      if (offset > GetSize() || bytes > GetSize() - offset) return false;
      auto* out = static_cast<std::uint8_t*>(buffer);
      for (std::uint32_t i = 0; i < bytes; ++i) out[i] = At(offset + i);
      return true;
    }
  } old;
  const std::uint64_t from = (9ull << 29) + 12345;
  WindowSpec w;
  w.indicator = vcdiff::kWindowSource;
  w.segmentLength = 300;
  w.segmentPosition = from;
  w.instructions = {CopyCode(0, 0)};
  PutInteger(w.instructions, 200);
  // The copy covers addresses 100 to 299, the last 200 bytes of the 300-byte segment, so it ends
  // exactly at the segment's end.
  w.addresses = {100};
  w.targetLength = 200;
  Bytes delta = Header();
  PutWindow(delta, w);
  VectorFile deltaFile(ESLFileObject::modeRead, delta);
  VectorFile newFile(ESLFileObject::modeRead | ESLFileObject::modeWrite);
  vcdiff::FileSink sink(newFile);
  EVCDiffDecoder decoder;
  ASSERT_EQ(decoder.Decode(deltaFile, &old, sink), 1) << decoder.GetErrorText();
  ASSERT_EQ(newFile.bytes().size(), 200u);
  for (std::uint32_t i = 0; i < 200; ++i) EXPECT_EQ(newFile.bytes()[i], Large::At(from + 100 + i));
}

TEST(VCDiffDecoder, DecodersRunningAtOnceShareOneBudget) {
  // Windows of 3 MiB made by one run each; two decoders of them do not fit in 6 MiB at once.
  WindowSpec w;
  // A single data byte and a run code are enough for a 3 MiB target, so memory use is set by the
  // stated target size and not by the size of the delta.
  w.data = Text("z");
  w.instructions = {kRunCode};
  PutInteger(w.instructions, 3u << 20);
  w.targetLength = 3u << 20;
  Bytes delta = Header();
  PutWindow(delta, w);
  PutWindow(delta, w);
  // The two targets alone would come to exactly 6 MiB, so the refusal below depends on the
  // decoders counting more than their targets.
  vcdiff::MemoryBudget budget(6u << 20);
  VectorFile firstDelta(ESLFileObject::modeRead, delta),
      secondDelta(ESLFileObject::modeRead, delta);
  VectorFile firstOut(ESLFileObject::modeRead | ESLFileObject::modeWrite);
  VectorFile secondOut(ESLFileObject::modeRead | ESLFileObject::modeWrite);
  vcdiff::FileSink firstSink(firstOut), secondSink(secondOut);
  {
    // The inner scope destroys both decoders before the budget is checked, so whatever they hold
    // must be given back by then, also by the one that failed.
    EVCDiffDecoder first(budget);
    ASSERT_EQ(first.Begin(firstDelta, nullptr, firstSink), 1);
    ASSERT_EQ(first.DecodeWindow(), EVCDiffDecoder::kWindow) << first.GetErrorText();
    EVCDiffDecoder second(budget);
    ASSERT_EQ(second.Begin(secondDelta, nullptr, secondSink), 1);
    // The first decoder still holds its memory between windows, and that is what leaves too little
    // for this one.
    EXPECT_EQ(second.DecodeWindow(), EVCDiffDecoder::kFailed);
    EXPECT_NE(std::string(second.GetErrorText()).find("memory budget"), std::string::npos);
    // The first goes on within what it holds.
    EXPECT_EQ(first.DecodeWindow(), EVCDiffDecoder::kWindow) << first.GetErrorText();
    EXPECT_EQ(first.DecodeWindow(), EVCDiffDecoder::kEnd);
  }
  EXPECT_EQ(budget.Free(), budget.Total());
  // Two windows of 3 MiB each from the first decoder; the other one's failure must not disturb
  // them.
  EXPECT_EQ(firstOut.bytes(), Bytes(6u << 20, 'z'));
}

// A header with no window after it is a complete delta, and the old file then plays no part.
TEST(VCDiffDecoder, EmptyDeltaMakesAnEmptyFile) {
  const Decoded d = Decode(Header(), Text("old"));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.target.empty());
}

// One valid window to break in one place per case.
WindowSpec Valid() {
  // Makes "ab" and then six bytes from address 1 of the segment, "345678" when the old file is
  // "0123456789". The segment covers bytes 2 to 9 and so ends exactly at that file's end, which
  // lets a case push it out by moving it one byte.
  WindowSpec w;
  w.indicator = vcdiff::kWindowSource;
  w.segmentLength = 8;
  w.segmentPosition = 2;
  w.data = Text("ab");
  w.instructions = {AddCode(2), CopyCode(6, 0)};
  w.addresses = {1};
  w.targetLength = 8;
  return w;
}

TEST(VCDiffDecoder, RefusesWhatItCannotOrMustNotDecode) {
  const Bytes old = Text("0123456789");
  // The unchanged window has to decode first; otherwise the cases below could fail for a reason
  // they all share.
  ASSERT_TRUE(Decode(
                  [] {
                    Bytes d = Header();
                    PutWindow(d, Valid());
                    return d;
                  }(),
                  old)
                  .ok);
  struct Case {
    const char* name;
    Bytes delta;
    const char* error;
    std::uint32_t budget = vcdiff::kDefaultMemoryBudget;
  };
  // The header is taken by value, so each case appends its window to a copy of its own. The change
  // is a plain function pointer, so the lambdas passed in cannot capture anything.
  auto with = [](void (*change)(WindowSpec&), Bytes header = Header()) {
    WindowSpec w = Valid();
    change(w);
    PutWindow(header, w);
    return header;
  };
  Bytes truncated = with([](WindowSpec&) {});
  // The last byte is the only entry of the address section, so every size in the window still
  // promises a byte that is not there.
  truncated.pop_back();
  const Case cases[] = {
      {"not a delta", Text("PK\x03\x04\x14"), "not a delta"},
      {"version", {0xD6, 0xC3, 0xC4, 0x01, 0x00}, "version"},
      {"secondary compression", Header(vcdiff::kHeaderDecompress, {2}), "secondary compression"},
      {"custom code table", Header(vcdiff::kHeaderCodeTable, {3, 1, 2, 3}), "custom code table"},
      {"sections compressed",
       [] {
         Bytes d = Header();
         PutWindow(d, Valid());
         // Counted from the end: 1 address byte, 2 instruction bytes, 2 data bytes and 3 one-byte
         // section lengths follow the indicator. Changing the sizes in Valid moves this position.
         d[d.size() - 1 - 2 - 2 - 3 - 1] = 1;  // the delta indicator
         return d;
       }(),
       "secondary compression"},
      {"segment past the old file", with([](WindowSpec& w) { w.segmentPosition = 3; }),
       "outside the old file"},
      {"segment position wraps",
       with([](WindowSpec& w) { w.segmentPosition = ~std::uint64_t(0) - 2; }),
       "outside the old file"},
      {"earlier output that is not there",
       with([](WindowSpec& w) { w.indicator = vcdiff::kWindowTarget; }),
       "outside the output so far"},
      {"copy past the bytes made", with([](WindowSpec& w) { w.addresses = {10}; }),
       "past the bytes made"},
      {"copy before the window", with([](WindowSpec& w) {
         // The copy starts at address 8 + 2 = 10, so going back 11 gives -1. The case before it
         // names address 10 itself, the first byte not made yet.
         w.instructions = {AddCode(2), CopyCode(6, 1)};
         w.addresses = {11};
       }),
       "before the window"},
      {"addition past the data", with([](WindowSpec& w) { w.data = Text("a"); }), "data's end"},
      {"instruction past the window", with([](WindowSpec& w) { w.targetLength = 7; }),
       "window's end"},
      {"too few bytes made", with([](WindowSpec& w) { w.targetLength = 9; }), "too few bytes"},
      {"unused data", with([](WindowSpec& w) { w.data = Text("abc"); }), "unused data"},
      {"unused address", with([](WindowSpec& w) {
         // The only copy uses the first entry and leaves the second over.
         w.addresses = {1, 1};
       }),
       "unused data"},
      {"checksum", with([](WindowSpec& w) {
         w.adler = true;
         w.adlerValue = 12345;
       }),
       "checksum"},
      {"truncated", truncated, "ends early"},
      {"target past the budget", with([](WindowSpec& w) { w.targetLength = 3u << 20; }),
       "memory budget", 4u << 20},
      {"encoding past the budget",
       [] {
         Bytes d = Header();
         d.push_back(0);
         // The delta stops right after this 1 TiB length, so the refusal has to come from the
         // stated size, before an attempt to read that much.
         PutInteger(d, 1ull << 40);
         return d;
       }(),
       "memory budget"},
      {"integer too long",
       [] {
         Bytes d = Header();
         d.push_back(0);
         // Each byte carries 7 bits and a flag that another follows. A 64-bit value needs at most
         // 10 bytes, and this one runs to 12.
         d.insert(d.end(), 11, 0xFF);
         d.push_back(0);
         return d;
       }(),
       "not a valid integer"},
      {"window indicator",
       [] {
         Bytes d = Header();
         // Nothing follows the indicator, so it must be refused before any size is read; otherwise
         // the error would be an early end.
         d.push_back(0x08);
         return d;
       }(),
       "window indicator"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.delta, old, c.budget);
    EXPECT_FALSE(d.ok) << c.name;
    // The text is checked as well, so a delta refused for some other reason does not count as a
    // pass.
    EXPECT_NE(d.error.find(c.error), std::string::npos) << c.name << ": " << d.error;
  }
}

TEST(VCDiffDecoder, DecodesDeltasOfThePeerTool) {
  if (!HavePeer()) GTEST_SKIP() << "the peer delta tool is not installed";
  const Bytes old = MakeOld(600 * 1024, 7);
  const Bytes target = MakeNew(old, 8);
  PeerFolder folder;
  WriteFile(folder("old"), old);
  WriteFile(folder("new"), target);
  // Small windows (-W) so that the delta has many, each with its checksum.
  for (const char* options : {"-e -S none -9", "-e -S none -W 65536", "-e -S none -A"}) {
    // Each round writes to the same name, so the delta has to be read and decoded before the next
    // run replaces it.
    ASSERT_TRUE(folder.Run(std::string(options) + " -f -s old new delta")) << options;
    const Decoded d = Decode(ReadFile(folder("delta")), old);
    ASSERT_TRUE(d.ok) << options << ": " << d.error;
    EXPECT_TRUE(d.target == target) << options;
  }
  // The peer's own secondary compression is refused by name.
  ASSERT_TRUE(folder.Run("-e -9 -f -s old new delta"));
  // Without "-S none" the tool compresses its sections, so this delta must fail even though its
  // old file is the right one.
  const Decoded d = Decode(ReadFile(folder("delta")), old);
  EXPECT_FALSE(d.ok);
  EXPECT_NE(d.error.find("secondary compression"), std::string::npos) << d.error;
}

}  // namespace
