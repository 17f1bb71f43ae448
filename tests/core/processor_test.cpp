// Processor-type set, vector routine choice, trace sink, and the fill and move routines on
// both their plain and streaming paths.
#include "core/processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Processor, DetectionIsRepeatableAndFindsTheBaselineOfThisMachine) {
  glsEnableProcessorType(0);
  const std::uint32_t detected = glsGetEnabledProcessorType();
  // Narrowing the set between the two detections shows that an argument of 0 detects anew and does
  // not return whatever was enabled last.
  glsEnableProcessorType(0x02);
  glsEnableProcessorType(0);
  EXPECT_EQ(glsGetEnabledProcessorType(), detected);
  // Every machine this builds for (x86-64, and the i686 target under Wine on one) has SSE2.
  EXPECT_EQ(detected & 0x1A, 0x1Au);
  EXPECT_EQ(detected & 0x05, 0u);
  EXPECT_STREQ(ESLGetVectorRoutines().name, "SSE");
}

TEST(Processor, EnableTakesTheSetAsGivenAndDisableClearsOnlyItsBits) {
  glsEnableProcessorType(0x02);
  EXPECT_EQ(glsGetEnabledProcessorType(), 0x02u);
  EXPECT_STREQ(ESLGetVectorRoutines().name, "x87");

  glsEnableProcessorType(0);
  const std::uint32_t detected = glsGetEnabledProcessorType();
  glsDisableProcessorType(GLS_PROCESSOR_SSE);
  EXPECT_EQ(glsGetEnabledProcessorType(), detected & ~0x08u);
  EXPECT_EQ(glsGetEnabledProcessorType() & 0x30, detected & 0x30);  // SSE2, SSE3 as they were
  // The SSE bit decides the routine here: with 0x08 cleared the choice falls back to x87, although
  // the SSE2 bit is still set.
  EXPECT_STREQ(ESLGetVectorRoutines().name, "x87");
  // The set is shared by the whole process, so the detected one is put back before other tests
  // rely on it.
  glsEnableProcessorType(0);
}

TEST(Processor, VectorRoutinesAgree) {
  const float a[4] = {1.5f, -2.0f, 3.25f, 4.0f}, b[4] = {2.0f, 0.5f, -1.0f, 8.0f};
  glsEnableProcessorType(0x02);
  const float x87 = ESLGetVectorRoutines().InnerProduct4(a, b);
  glsEnableProcessorType(0);
  const float sse = ESLGetVectorRoutines().InnerProduct4(a, b);
  // The products are 3, -1, -3.25 and 32, which sum to 30.75.
  EXPECT_FLOAT_EQ(x87, 3.0f - 1.0f - 3.25f + 32.0f);
  EXPECT_FLOAT_EQ(sse, x87);
}

TEST(Processor, FloatingPointSetupRoundsToNearest) {
  glsEnableProcessorType(0);
  ESLSetupFloatingPoint();
  // volatile keeps the compiler from folding the calls, so the rounding mode set at run time is
  // used. Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4; rounding up would give 3 for the
  // first, rounding down 3 for the second.
  volatile double x = 2.5, y = 3.5;
  EXPECT_EQ(__builtin_rint(x), 2.0);
  EXPECT_EQ(__builtin_rint(y), 4.0);
}

// The sink receives only the text, so Record finds its list through this pointer, which must be
// set while Record is installed.
std::vector<std::string>* g_texts = nullptr;
void Record(const char* text) { g_texts->push_back(text); }

TEST(Trace, DiscardsByDefaultAndReachesAnInstalledSink) {
  ESLTrace("nobody listens\n");
  std::vector<std::string> texts;
  g_texts = &texts;
  PFUNC_ESL_TRACE previous = ESLSetTraceSink(Record);
  ESLTrace("one\n");
  ESLTrace(nullptr);
  // Setting a sink returns the one it replaces, so this line both proves Record was installed and
  // removes it before g_texts is cleared.
  EXPECT_EQ(ESLSetTraceSink(previous), Record);
  ESLTrace("two\n");
  EXPECT_EQ(texts, std::vector<std::string>({"one\n"}));
  g_texts = nullptr;
}

// Both paths: SSE enabled (streaming from 128 bytes) and disabled (plain stores).
class MemoryRoutines : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override { glsEnableProcessorType(GetParam()); }
  void TearDown() override { glsEnableProcessorType(0); }
};

TEST_P(MemoryRoutines, FillWritesExactlyTheRange) {
  std::vector<unsigned char> buffer(2048 + 64);
  const std::size_t counts[] = {0, 1, 3, 7, 8, 15, 16, 17, 63, 127, 128, 129, 200, 1000, 2048};
  for (std::size_t count : counts) {
    // Seventeen offsets cover every position within 16 bytes. The furthest fill ends at 16 + 16 +
    // 2048 = 2080 of 2112, so untouched bytes remain on both sides to reveal a stray write.
    for (std::size_t offset = 0; offset < 17; ++offset) {
      std::memset(buffer.data(), 0x11, buffer.size());
      ESLFillMemory(buffer.data() + 16 + offset, 0xC7, count);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= 16 + offset && i < 16 + offset + count;
        ASSERT_EQ(buffer[i], inside ? 0xC7 : 0x11)
            << "count " << count << " offset " << offset << " at " << i;
      }
    }
  }
}

TEST_P(MemoryRoutines, MoveCopiesOverlappingRangesInBothDirections) {
  std::vector<unsigned char> buffer(4096), expected(4096);
  const std::size_t counts[] = {1, 7, 8, 9, 127, 128, 129, 500, 2000};
  // Negative shifts move down and positive ones up, overlapping whenever the count exceeds the
  // distance. The extremes stay inside the buffer: 1000 - 300 = 700 at the low end and 1008 + 300
  // + 2000 = 3308 at the high end.
  const std::ptrdiff_t shifts[] = {-300, -64, -17, -16, -8, -1, 1, 3, 8, 16, 33, 64, 300};
  for (std::size_t count : counts) {
    for (std::ptrdiff_t shift : shifts) {
      for (std::size_t start : {std::size_t{1000}, std::size_t{1003}, std::size_t{1008}}) {
        for (std::size_t i = 0; i < buffer.size(); ++i)
          buffer[i] = static_cast<unsigned char>(i * 31 + 7);
        expected = buffer;
        std::memmove(expected.data() + start + shift, expected.data() + start, count);
        ESLMoveMemory(buffer.data() + start + shift, buffer.data() + start, count);
        ASSERT_EQ(buffer, expected)
            << "count " << count << " shift " << shift << " start " << start;
      }
    }
  }
}

TEST_P(MemoryRoutines, MoveOntoItselfChangesNothing) {
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  // At 256 bytes this is long enough for the streaming path when SSE is enabled.
  ESLMoveMemory(bytes, bytes, sizeof bytes);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], i);
}

INSTANTIATE_TEST_SUITE_P(Paths, MemoryRoutines, ::testing::Values(0u, 0x02u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return std::string(info.param ? "Plain" : "Streaming");
                         });

}  // namespace
