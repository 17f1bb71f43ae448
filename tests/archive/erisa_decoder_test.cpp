// ERISADecodeContext: bit input at the stream's ends, the end code, copies and corrupt input.
#include <gtest/gtest.h>

#include "archive/erisa_decoder.h"
#include "erisa_samples.h"
#include "erisa_test_support.h"

namespace {

using namespace erisa_test;

// Source that hands out its bytes in pieces of a given size, counting refills.
class PieceSource : public ERISADecodeContext {
 public:
  PieceSource(Bytes data, std::size_t piece, std::uint32_t capacity = 64)
      : ERISADecodeContext(capacity), data_(std::move(data)), piece_(piece) {}
  std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes) override {
    ++calls_;
    std::size_t n = data_.size() - at_;
    if (n == 0) ranDry_ = true;
    if (n > piece_) n = piece_;
    if (n > bytes) n = bytes;
    if (n) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return static_cast<std::uint32_t>(n);
  }
  int calls() const { return calls_; }
  bool ran_dry() const { return ranDry_; }
  bool end() const { return m_endOfStream; }

 private:
  Bytes data_;
  std::size_t piece_;
  std::size_t at_ = 0;
  int calls_ = 0;
  bool ranDry_ = false;
};

TEST(ERISADecoder, EmptySourceDecodesNothingAndIsNotEnded) {
  PieceSource decoder({}, 64);
  decoder.PrepareERISA();
  std::uint8_t buf[16];
  EXPECT_EQ(decoder.DecodeERISA(buf, sizeof buf), 0u);
  EXPECT_FALSE(decoder.end());
  EXPECT_EQ(decoder.DecodeERISA(buf, sizeof buf), 0u);
}

TEST(ERISADecoder, NoSourceTracesWarningAndSeesEndOfInput) {
  static std::string traced;
  PFUNC_ESL_TRACE previous = ESLSetTraceSink([](const char* text) { traced += text; });
  ERISADecodeContext decoder(64);
  decoder.PrepareERISA();
  std::uint8_t buf[4];
  EXPECT_EQ(decoder.DecodeERISA(buf, 4), 0u);
  ESLSetTraceSink(previous);
  EXPECT_NE(traced.find("ReadNextData"), std::string::npos);
}

TEST(ERISADecoder, EmptyEncodingDecodesOnlyWhatTheZeroWordsHold) {
  // 00 00 00 00 is what encoding nothing gives. A consumer that expects 0 bytes asks for
  // none; asked for more, the decoder runs out of input and returns short, without end code.
  PieceSource decoder(Bytes(4, 0), 64);
  decoder.PrepareERISA();
  Bytes out(1000);
  std::uint32_t got = decoder.DecodeERISA(out.data(), 1000);
  EXPECT_LT(got, 1000u);
  EXPECT_FALSE(decoder.end());
  EXPECT_EQ(decoder.DecodeERISA(out.data(), 1000), 0u);
}

TEST(ERISADecoder, RefillsEveryFewBytesAndCompletesShortRefillsWithZeros) {
  // The same stream handed over in pieces of 1, 3, 5 and 64 bytes: pieces that are not whole
  // words are completed with zero bytes, so only whole-word pieces decode to the input.
  const Bytes input = FromText(EnglishText());
  const Bytes stream = Encode(input, ERISA_SEARCH_MATCH);
  for (std::size_t piece : {4u, 8u, 64u}) {
    PieceSource decoder(stream, piece);
    decoder.PrepareERISA();
    Bytes out(input.size());
    ASSERT_EQ(decoder.DecodeERISA(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    EXPECT_EQ(out, input) << "piece " << piece;
    EXPECT_GE(decoder.calls(), static_cast<int>(stream.size() / piece));
  }
  PieceSource odd(stream, 3);
  odd.PrepareERISA();
  Bytes out(input.size());
  out.resize(odd.DecodeERISA(out.data(), static_cast<std::uint32_t>(out.size())));
  EXPECT_NE(out, input);
}

TEST(ERISADecoder, EndCodeEndsTheStreamForGood) {
  ItemWriter writer;
  const Bytes abc = FromText("abc");
  writer.EncodeERISA(abc.data(), 3);
  writer.WriteCopyIndex(ERISA_ESCAPE);
  const Bytes stream = writer.Finish();

  PieceSource decoder(stream, 64);
  decoder.PrepareERISA();
  std::uint8_t buf[8];
  EXPECT_EQ(decoder.DecodeERISA(buf, 8), 3u);
  EXPECT_EQ(Bytes(buf, buf + 3), abc);
  EXPECT_TRUE(decoder.end());
  EXPECT_EQ(decoder.DecodeERISA(buf, 8), 0u);
  // A new stream on the same context starts over.
  decoder.PrepareERISA();
  EXPECT_FALSE(decoder.end());
}

TEST(ERISADecoder, CopiesAtStreamStartReadTheZeroHistory) {
  ItemWriter writer;
  writer.WriteCopyIndex(1);  // every occurrence slot names position 0
  writer.WriteLength(false, 5);
  const Bytes stream = writer.Finish();
  TracingDecoder decoder(stream);
  Bytes out;
  auto items = decoder.Trace(5, &out);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Item::Copy);
  EXPECT_EQ(items[0].source, 1u);  // just after position 0
  EXPECT_EQ(out, Bytes(5, 0));

  ItemWriter runWriter;
  runWriter.WriteCopyIndex(0);
  runWriter.WriteLength(true, 7);
  EXPECT_EQ(Decode(runWriter.Finish(), 7), Bytes(7, 0));
}

TEST(ERISADecoder, CopyIndexOneMidStreamStartsAtTheCurrentPosition) {
  ItemWriter writer;
  const Bytes xyz = FromText("xyz");
  writer.EncodeERISA(xyz.data(), 3);
  writer.WriteCopyIndex(1);  // after the latest 'z': the byte about to be written
  writer.WriteLength(false, 4);
  Bytes expected = xyz;
  expected.insert(expected.end(), 4, 0);  // the history there is still zero
  EXPECT_EQ(Decode(writer.Finish(), 7), expected);
}

TEST(ERISADecoder, CopyLongerThanTheCallContinuesInTheNextCall) {
  // 300 random bytes twice: after the first byte of the repeat, a copy of 255 follows.
  Bytes input = RandomBytes(300, 99);
  input.insert(input.end(), input.begin(), input.end());
  const Bytes stream = Encode(input, ERISA_SEARCH_MATCH);
  TracingDecoder tracer(stream);
  auto items = tracer.Trace(input.size());
  ASSERT_GE(items.size(), 302u);
  EXPECT_EQ(items[301], (Item{Item::Copy, 255, 1}));

  SourceFile source(stream);
  ERISADecodeContext decoder(65536);
  decoder.AttachFile(source.get());
  decoder.PrepareERISA();
  Bytes out(input.size());
  std::uint8_t* p = out.data();
  EXPECT_EQ(decoder.DecodeERISA(p, 311), 311u);  // 301 literals and the copy's first 10 bytes
  EXPECT_EQ(decoder.DecodeERISA(p + 311, 10), 10u);
  EXPECT_EQ(decoder.DecodeERISA(p + 321, 279), 279u);
  EXPECT_EQ(out, input);
}

TEST(ERISADecoder, CodeEndingOnWordBoundaryDecodesWithNothingBehindIt) {
  // A decoder loads a word before every symbol. When the code ends exactly on a word boundary
  // and the last symbol needs no new bits, that load finds no input: the decoder then supplies
  // one word of zero bits, so the stream still decodes to its end. A stream short of two
  // words still fails.
  int needed = 0;
  // One repeated byte coded as literals: most symbols need no new bits at all.
  for (std::size_t n = 1; n <= 4000 && needed < 3; ++n) {
    const Bytes input(n, 'a');
    const Bytes stream = Encode(input, 0);
    PieceSource decoder(stream, 64);
    decoder.PrepareERISA();
    Bytes out(n);
    ASSERT_EQ(decoder.DecodeERISA(out.data(), static_cast<std::uint32_t>(n)), n) << n;
    ASSERT_EQ(out, input);
    if (!decoder.ran_dry()) continue;
    ++needed;
    if (stream.size() < 12) continue;
    Bytes cut(stream.begin(), stream.end() - 8);
    EXPECT_LT(Decode(cut, n).size(), n) << n;
  }
  EXPECT_GT(needed, 0);
}

TEST(ERISADecoder, TruncatedStreamFailsShort) {
  const Bytes input = LargeText(20000, 3);
  const Bytes stream = Encode(input, ERISA_SEARCH_MATCH);
  for (std::size_t keep : {std::size_t(0), std::size_t(4), stream.size() / 2, stream.size() - 12}) {
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    Bytes out = Decode(cut, input.size());
    EXPECT_LT(out.size(), input.size()) << "kept " << keep;
    // What came out before the failure is the input's beginning, bar what the zero padding
    // may have invented in its last items.
    std::size_t sure = out.size() > 600 ? out.size() - 600 : 0;
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sure), input.begin()));
  }
}

TEST(ERISADecoder, EscapeFromAFullModelIsRefused) {
  // "ABCD" followed by every byte value fills the model of that context with all 256 bytes
  // and the escape. An encoder never escapes from it to a literal; a stream that does would
  // push a 258th entry, so the decoder stops there.
  ItemWriter writer;
  const Bytes abcd = FromText("ABCD");
  std::size_t written = 0;
  bool full = false;
  for (int round = 0; round < 40 && !full; ++round) {
    for (int v = 0; v < 256 && !full; ++v) {
      writer.EncodeERISA(abcd.data(), 4);
      written += 4;
      if (writer.SelectedEntryCount() == ERISAFrequencyModel::MaxEntries) {
        writer.WriteEscapedLiteralWithoutPush('A');
        full = true;
      } else {
        const std::uint8_t byte = static_cast<std::uint8_t>(v);
        writer.EncodeERISA(&byte, 1);
        ++written;
      }
    }
  }
  ASSERT_TRUE(full);
  EXPECT_EQ(Decode(writer.Finish(), written + 10).size(), written);
}

TEST(ERISADecoder, GarbageNeverRunsPastItsBuffers) {
  // Random input: whatever it decodes to, the decoder stops within the asked length.
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    Bytes garbage = RandomBytes(64 + seed * 37, seed * 7919);
    if (seed % 3 == 0) garbage[0] = garbage[1] = 0;  // looks like an encoder's stream start
    Bytes out = Decode(garbage, 100000, 4093);
    EXPECT_LE(out.size(), 100000u);
  }
}

TEST(ERISADecoder, ChainedContextReadsAnotherContextsOutput) {
  // The inner stream is itself coded: decoding through a source context gives it back, then
  // the outer decoder's own output.
  const Bytes input = FromText(JapaneseText());
  const Bytes inner = Encode(input, ERISA_SEARCH_MATCH);
  const Bytes outer = Encode(inner, ERISA_SEARCH_MATCH | ERISA_SEARCH_RUN);
  SourceFile file(outer);
  ERISADecodeContext first(256);
  first.AttachFile(file.get());
  first.PrepareERISA();
  ERISADecodeContext second(100);  // rounded up to 100: a multiple of 4 already
  second.AttachContext(&first);
  second.PrepareERISA();
  Bytes out(input.size());
  ASSERT_EQ(second.DecodeERISA(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
  EXPECT_EQ(out, input);
  EXPECT_STREQ(second.GetClassName(), "ERISADecodeContext");
  EXPECT_TRUE(second.IsKindOf("ESLObject"));
}

TEST(ERISADecoder, UnpreparedSourceContextLooksEmpty) {
  ERISADecodeContext unprepared(64);
  ERISADecodeContext reader(64);
  reader.AttachContext(&unprepared);
  reader.PrepareERISA();
  std::uint8_t buf[4];
  EXPECT_EQ(reader.DecodeERISA(buf, 4), 0u);
}

}  // namespace
