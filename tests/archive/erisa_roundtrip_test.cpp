// Encode -> decode round trips on a table of inputs with every search flag combination, and
// the encoded bytes of fixed inputs, which must be the same on every target.
#include <gtest/gtest.h>

#include "core/processor.h"

#include <cstdio>

#include "erisa_samples.h"
#include "erisa_test_support.h"

namespace {

using namespace erisa_test;

struct Sample {
  const char* name;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  samples.push_back({"empty", {}});
  samples.push_back({"one byte", Bytes(1, 'q')});
  samples.push_back({"zeros", Bytes(70000, 0)});
  samples.push_back({"all byte values", AllByteValues()});
  samples.push_back({"random", RandomBytes(100000, 42)});
  samples.push_back({"english", Repeat(FromText(EnglishText()), 20000)});
  samples.push_back({"japanese", Repeat(FromText(JapaneseText()), 20000)});
  samples.push_back({"larger than history", LargeText(300000, 77)});
  return samples;
}

const std::uint32_t AllFlags[] = {0, ERISA_SEARCH_MATCH, ERISA_SEARCH_RUN,
                                  ERISA_SEARCH_MATCH | ERISA_SEARCH_RUN};

TEST(ERISARoundTrip, EveryInputWithEverySearchFlagCombination) {
  for (const Sample& sample : Samples()) {
    for (std::uint32_t flags : AllFlags) {
      const Bytes stream = Encode(sample.bytes, flags);
      EXPECT_EQ(Decode(stream, sample.bytes.size()), sample.bytes)
          << sample.name << ", flags " << flags;
      // Decoding in odd pieces gives the same bytes.
      EXPECT_EQ(Decode(stream, sample.bytes.size(), 777, 100), sample.bytes)
          << sample.name << ", flags " << flags;
    }
  }
}

TEST(ERISARoundTrip, OwnExecutable) {
  const Bytes exe = OwnExecutable();
  ASSERT_GT(exe.size(), 65536u);
  const Bytes head(exe.begin(), exe.begin() + std::min<std::size_t>(exe.size(), 600000));
  for (std::uint32_t flags : AllFlags) {
    const Bytes stream = Encode(head, flags, 65536);
    EXPECT_EQ(Decode(stream, head.size()), head) << "flags " << flags;
    if (flags & ERISA_SEARCH_MATCH) {
      EXPECT_LT(stream.size(), head.size() * 3 / 4);
    }
  }
}

TEST(ERISARoundTrip, CompressesWhatItShould) {
  const Bytes english = Repeat(FromText(EnglishText()), 20000);
  EXPECT_LT(Encode(english, ERISA_SEARCH_MATCH).size(), english.size() / 8);
  EXPECT_LT(Encode(Bytes(70000, 0), ERISA_SEARCH_MATCH).size(), 1000u);
}

// The encoder's output is fixed by its input. These hashes (64-bit FNV-1a of the encoded bytes)
// were recorded from a run of the native Linux build; the 32-bit Windows build, run under
// Wine, must produce exactly the same bytes, so the same table is checked on both targets.
TEST(ERISARoundTrip, EncodedBytesAreTheSameOnEveryTarget) {
  struct Expected {
    const char* name;
    std::uint64_t hash[4];  // by flags 0, MATCH, RUN, MATCH|RUN
  };
  static const Expected expected[] = {
      {"empty",
       {0x315446a086a23133ull, 0x315446a086a23133ull, 0x315446a086a23133ull,
        0x315446a086a23133ull}},
      {"one byte",
       {0xc285559d9a85317aull, 0xc285559d9a85317aull, 0xc285559d9a85317aull,
        0xc285559d9a85317aull}},
      {"zeros",
       {0x177b1d698052cdd6ull, 0xced0d3a1a83ed02bull, 0x4437fb11ba6e0034ull,
        0x4437fb11ba6e0034ull}},
      {"all byte values",
       {0x4f9004dbef6abfaull, 0x4f9004dbef6abfaull, 0x4f9004dbef6abfaull, 0x4f9004dbef6abfaull}},
      {"random",
       {0xe61618e951c0ec21ull, 0xe61618e951c0ec21ull, 0xe61618e951c0ec21ull,
        0xe61618e951c0ec21ull}},
      {"english",
       {0x7a0ca895990e65f3ull, 0xad5d2b686ff7c390ull, 0x7a0ca895990e65f3ull,
        0xad5d2b686ff7c390ull}},
      {"japanese",
       {0x8e346dcf65f72cdcull, 0x1983f001d1955d9bull, 0x8e346dcf65f72cdcull,
        0x1983f001d1955d9bull}},
      {"larger than history",
       {0x83c9f1c7cd3d1f9bull, 0x6fcc69f482b0cff1ull, 0x1f7e79e46552dc24ull,
        0x48d668ade8f989aaull}},
  };
  const std::vector<Sample> samples = Samples();
  ASSERT_EQ(samples.size(), sizeof expected / sizeof *expected);
  // Both the vector paths the processor allows and the plain ones must give these bytes.
  const std::uint32_t before = glsGetEnabledProcessorType();
  for (bool vector : {true, false}) {
    glsEnableProcessorType(0);
    if (!vector) glsDisableProcessorType(0xFFFFFFFFu);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_STREQ(samples[i].name, expected[i].name);
      for (int f = 0; f < 4; ++f) {
        std::uint64_t hash = Fnv1a(Encode(samples[i].bytes, AllFlags[f]));
        EXPECT_EQ(hash, expected[i].hash[f])
            << samples[i].name << ", flags " << AllFlags[f] << (vector ? ", vector" : ", plain")
            << ": 0x" << std::hex << hash << "ull";
      }
    }
  }
  if (before) {
    glsEnableProcessorType(before);
  } else {
    glsDisableProcessorType(0xFFFFFFFFu);
  }
}

}  // namespace
