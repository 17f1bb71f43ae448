// ERISAEncodeContext: stream framing, the choice between literals, copies and runs, and sinks.
#include <gtest/gtest.h>

#include "archive/erisa_encoder.h"
#include "erisa_samples.h"
#include "erisa_test_support.h"

namespace {

using namespace erisa_test;

std::vector<Item> TraceOf(const Bytes& input, std::uint32_t flags, Bytes* decoded = nullptr) {
  TracingDecoder tracer(Encode(input, flags));
  return tracer.Trace(input.size(), decoded);
}

TEST(ERISAEncoder, NothingEncodedWritesOneZeroWord) {
  for (std::uint32_t flags = 0; flags < 4; ++flags) {
    EXPECT_EQ(Encode({}, flags), Bytes(4, 0));
  }
}

TEST(ERISAEncoder, EveryStreamStartsWithSixteenZeroBits) {
  const Bytes inputs[] = {Bytes(1, 0xFF), AllByteValues(), RandomBytes(3000, 1),
                          FromText(EnglishText()), Bytes(500, 0xFF)};
  for (const Bytes& input : inputs) {
    for (std::uint32_t flags = 0; flags < 4; ++flags) {
      Bytes stream = Encode(input, flags);
      ASSERT_GE(stream.size(), 4u);
      EXPECT_EQ(stream.size() % 4, 0u);
      EXPECT_EQ(stream[0], 0);
      EXPECT_EQ(stream[1], 0);
    }
  }
}

TEST(ERISAEncoder, WithoutSearchFlagsEveryByteIsALiteral) {
  Bytes input = Bytes(600, 0);
  Bytes text = Repeat(FromText(EnglishText()), 2000);
  input.insert(input.end(), text.begin(), text.end());
  Bytes decoded;
  auto items = TraceOf(input, 0, &decoded);
  EXPECT_EQ(decoded, input);
  ASSERT_EQ(items.size(), input.size());
  for (const Item& item : items) ASSERT_EQ(item.kind, Item::Literal);
}

TEST(ERISAEncoder, LeadingZerosBecomeCopyFromTheZeroHistory) {
  auto items = TraceOf(Bytes(40, 0), ERISA_SEARCH_MATCH);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (Item{Item::Copy, 40, 1}));
  // With runs searched as well, a run of the same length costs no more and is preferred.
  items = TraceOf(Bytes(40, 0), ERISA_SEARCH_MATCH | ERISA_SEARCH_RUN);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Item::Run);
  EXPECT_EQ(items[0].length, 40u);
}

TEST(ERISAEncoder, RunsAndCopiesAreAtMost255Bytes) {
  Bytes input = FromText("a");
  input.insert(input.end(), 300, 'a');
  for (std::uint32_t flags :
       {std::uint32_t(ERISA_SEARCH_RUN), std::uint32_t(ERISA_SEARCH_RUN | ERISA_SEARCH_MATCH)}) {
    Bytes decoded;
    auto items = TraceOf(input, flags, &decoded);
    EXPECT_EQ(decoded, input);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, Item::Literal);
    EXPECT_EQ(items[1], (Item{Item::Run, 255, 0}));
    EXPECT_EQ(items[2], (Item{Item::Run, 45, 0}));
  }
  Bytes zeros(1000, 0);
  auto items = TraceOf(zeros, ERISA_SEARCH_MATCH);
  for (const Item& item : items) EXPECT_LE(item.length, 255u);
  EXPECT_GE(items.size(), 4u);
}

TEST(ERISAEncoder, EqualMatchesTakeTheMostRecentOccurrence) {
  // At the third 'X', the occurrences after the first and the second 'X' match the same 20
  // bytes; the copy starts after the second (position 23), the most recent.
  const Bytes input =
      FromText("Xhello world, this is1Xhello world, this is2Xhello world, this is3");
  auto items = TraceOf(input, ERISA_SEARCH_MATCH);
  ASSERT_GE(items.size(), 3u);
  const Item& last = items[items.size() - 2];
  EXPECT_EQ(last, (Item{Item::Copy, 20, 23}));
  EXPECT_EQ(items.back().kind, Item::Literal);
}

TEST(ERISAEncoder, ShortCandidatesLoseToCheaperLiterals) {
  // Two bytes of a copy cost an escape, an index and a length; once "ab" is well predicted
  // the literals are cheaper, so no copy of 2 is coded in a long "ab" stream without runs.
  Bytes input = Repeat(FromText("ab"), 4000);
  auto items = TraceOf(input, ERISA_SEARCH_MATCH);
  std::size_t copies = 0, literals = 0;
  for (const Item& item : items) (item.kind == Item::Literal ? literals : copies)++;
  EXPECT_GT(copies, 0u);
  EXPECT_LT(items.size(), input.size() / 100);  // long copies carry the stream
  EXPECT_GT(literals, 0u);
}

TEST(ERISAEncoder, PiecesOfTheInputDecodeAlike) {
  // Literals alone do not depend on how the input is handed over; copies and runs are
  // searched within one call's bytes, so the pieces change the choices but not the result.
  const Bytes input = LargeText(100000, 5);
  EXPECT_EQ(Encode(input, 0, 1), Encode(input, 0));
  EXPECT_EQ(Encode(input, 0, 4097), Encode(input, 0));
  for (std::uint32_t flags = 1; flags < 4; ++flags) {
    EXPECT_EQ(Decode(Encode(input, flags, 4097), input.size()), input) << flags;
    EXPECT_EQ(Decode(Encode(input, flags, 1), input.size()), input) << flags;
  }
}

TEST(ERISAEncoder, SmallOutputBuffersGiveTheSameStream) {
  const Bytes input = LargeText(30000, 9);
  const Bytes expected = Encode(input, ERISA_SEARCH_MATCH);
  for (std::uint32_t size : {0u, 1u, 4u, 6u, 100u}) {
    EXPECT_EQ(Encode(input, ERISA_SEARCH_MATCH, 0, size), expected) << size;
  }
}

TEST(ERISAEncoder, RefusedOutputIsReportedByFinish) {
  const Bytes input = LargeText(20000, 2);
  LimitedSink sink(100);
  ERISAEncodeContext encoder(64);
  encoder.AttachFile(&sink);
  encoder.PrepareERISA(ERISA_SEARCH_MATCH);
  EXPECT_EQ(encoder.EncodeERISA(input.data(), static_cast<std::uint32_t>(input.size())),
            input.size());
  EXPECT_EQ(encoder.FinishERISA(), 1);
  EXPECT_EQ(sink.data().size(), 100u);
  EXPECT_EQ(sink.write_calls(), 2);  // nothing more is offered after the refusal

  // A short final flush alone.
  LimitedSink tight(SIZE_MAX);
  ERISAEncodeContext small(64);
  small.AttachFile(&tight);
  small.PrepareERISA(0);
  small.EncodeERISA(input.data(), 10);
  tight.set_limit(2);
  EXPECT_EQ(small.FinishERISA(), 1);
}

TEST(ERISAEncoder, NoSinkTracesWarningAndFails) {
  static std::string traced;
  PFUNC_ESL_TRACE previous = ESLSetTraceSink([](const char* text) { traced += text; });
  ERISAEncodeContext encoder(64);
  encoder.PrepareERISA(0);
  const Bytes input = FromText("abc");
  encoder.EncodeERISA(input.data(), 3);
  EXPECT_EQ(encoder.FinishERISA(), 1);
  ESLSetTraceSink(previous);
  EXPECT_NE(traced.find("WriteNextData"), std::string::npos);
}

TEST(ERISAEncoder, ChainedEncoderFeedsAnotherContext) {
  const Bytes input = FromText(JapaneseText());
  EMemoryFile file;
  file.Create(0);
  ERISAEncodeContext outer(32);
  outer.AttachFile(&file);
  outer.PrepareERISA(ERISA_SEARCH_RUN);
  ERISAEncodeContext inner(16);
  inner.AttachContext(&outer);
  inner.PrepareERISA(ERISA_SEARCH_MATCH);
  EXPECT_EQ(inner.Encode(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
  EXPECT_EQ(inner.Finish(), 0);
  EXPECT_EQ(outer.Finish(), 0);
  EXPECT_EQ(Contents(file), Encode(Encode(input, ERISA_SEARCH_MATCH), ERISA_SEARCH_RUN));
  EXPECT_STREQ(inner.GetClassName(), "ERISAEncodeContext");

  ERISAEncodeContext unprepared(16);
  EXPECT_EQ(unprepared.Encode(input.data(), 4), 0u);
  EXPECT_EQ(unprepared.Finish(), 1);
}

}  // namespace
