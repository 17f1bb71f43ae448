// --encode auto's choice: the cheap roads (entropy of spread samples, a trial on a few of
// them) give the answer coding the whole file gives on the shapes game files take, the
// integer entropy is exact, and the archive does not depend on -j.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/engine/encode_choice.h"

namespace fs = std::filesystem;
using erisa::AutoChoice;

namespace {

// Sanitizer and unoptimised builds code about 25 times slower (minutes for this suite): there
// the table's answers are checked without coding whole files to confirm them, and the case
// whose choice itself codes 4 MiB whole is left to the optimised builds.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

class Scratch : public ScratchFolder {
 public:
  Scratch() : ScratchFolder("encode_choice_test_") {}
};

std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Words in a changing order: text the coder shrinks to about a third.
std::string Words(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ",    "patch ", "replaces ", "chapter ", "one\n",
                                       "script ", "of ",    "scene ",    "voice ",   "二 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 10];
  s.resize(n);
  return s;
}

// Bytes drawn from `symbols` values with equal odds: order-0 entropy log2(symbols).
std::string Skewed(std::size_t n, unsigned symbols, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % symbols);
  return s;
}

}  // namespace

TEST(EncodeChoice, CheapRoadsAgreeWithCodingTheWholeFile) {
  struct Case {
    const char* name;
    std::string bytes;
    AutoChoice::Basis basis;
    bool code;
    // Whether to code the whole file to check the choice against (skipped where the
    // choice did just that, and for plain random bytes, the coder's slowest input).
    bool compareWhole = true;
  };
  const std::size_t kMiB = 1 << 20;
  const std::vector<Case> cases = {
      {"small text", Words(60000, 1), AutoChoice::Basis::Whole, true},
      {"small noise", Noise(60000, 2), AutoChoice::Basis::Whole, false},
      {"one byte past the small limit, noise", Noise(erisa::AutoLimits::kWholeBytes + 1, 3),
       AutoChoice::Basis::Dense, false},
      {"noise", Noise(kMiB + 12345, 4), AutoChoice::Basis::Dense, false, false},
      {"text", Words(2 * kMiB, 5), AutoChoice::Basis::Entropy, true},
      // A pack: compressed data first, text after it; half and half shows in the entropy.
      {"pack, half text", Noise(kMiB / 2, 6) + Words(kMiB, 7), AutoChoice::Basis::Entropy, true},
      // A tenth of text: the average says little, the coded samples decide.
      {"pack, a tenth text", Noise(2 * kMiB, 8) + Words(kMiB / 4, 9), AutoChoice::Basis::Trial,
       true},
      // A sixteenth: the samples code worse than the whole file, so the trial comes close
      // above the samples' size and coding the whole file settles it.
      {"pack, a sixteenth text", Noise(4 * kMiB, 15) + Words(256 << 10, 16),
       AutoChoice::Basis::TrialThenWhole, true, false},
      // 100 values of 256: 6.6 bits a byte, which the coder's model takes.
      {"100 symbols", Skewed(kMiB, 100, 10), AutoChoice::Basis::Entropy, true},
      // 244 values: 7.93 bits, dense by the samples; the coder gains too little to win.
      {"244 symbols", Skewed(kMiB / 2, 244, 11), AutoChoice::Basis::Dense, false},
      // 225 values: 7.81 bits, borderline; the coder's model costs more than it gains.
      {"225 symbols", Skewed(kMiB / 2, 225, 12), AutoChoice::Basis::Trial, false},
      // 150 values: 7.23 bits, borderline; coding wins by a little.
      {"150 symbols", Skewed(kMiB / 2, 150, 14), AutoChoice::Basis::Trial, true},
  };
  Scratch t;
  for (const Case& c : cases) {
    if (kSlowBuild && c.basis == AutoChoice::Basis::TrialThenWhole) continue;
    SCOPED_TRACE(c.name);
    t.Write("f", c.bytes);
    auto choice = erisa::ChooseAutoEncoding(fs::u8path(t("f")), c.bytes.size(), 65536);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->basis, c.basis);
    EXPECT_EQ(choice->code, c.code);
    if (!c.compareWhole || kSlowBuild) continue;
    auto whole = erisa::CodingMakesSmaller(fs::u8path(t("f")), c.bytes.size(), 65536);
    ASSERT_TRUE(whole);
    EXPECT_EQ(choice->code, *whole) << "coding the whole file decides otherwise";
  }
  // A file shorter than its size said, or gone, cannot be judged.
  t.Write("short", Noise(300000, 13));
  EXPECT_FALSE(erisa::ChooseAutoEncoding(fs::u8path(t("short")), 400000, 65536));
  EXPECT_FALSE(erisa::ChooseAutoEncoding(fs::u8path(t("gone")), 400000, 65536));
}

TEST(EncodeChoice, IntegerEntropyIsExact) {
  // log2 to the unit of 2^-16, never above the true value and at most one unit below.
  for (std::uint32_t x : {1u, 2u, 3u, 5u, 7u, 255u, 256u, 1000u, 16383u, 16384u, 65535u, 1u << 30,
                          0x80000000u, 0xffffffffu}) {
    const double exact = std::log2(static_cast<double>(x)) * 65536.0;
    const double got = static_cast<double>(erisa::Log2Fixed16(x));
    EXPECT_LE(got, exact + 1e-6) << x;
    EXPECT_GE(got, std::floor(exact) - 1) << x;
  }
  EXPECT_EQ(erisa::Log2Fixed16(0), 0u);
  EXPECT_EQ(erisa::Log2Fixed16(1024), 10u << 16);

  struct Case {
    std::string bytes;
    std::uint64_t bits;  // in units of 2^-16
  };
  std::string every;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const Case cases[] = {
      {"", 0},
      {std::string(4096, 'a'), 0},
      {"abab", 4ull << 16},                 // one bit each
      {every, 1024ull * 8 << 16},           // eight bits each
      {"aaab", (8ull << 16) - 3 * 103872},  // 4 log2 4 - 3 log2 3: 3.245 bits
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const std::uint64_t got = erisa::EntropyBits16(p, c.bytes.size());
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.bits), 4.0) << c.bytes.size();
  }
}

TEST(EncodeChoice, ArchiveIsTheSameForEveryJobCount) {
  Scratch t;
  t.Write("src/noise.bin", Noise(400000, 20));
  t.Write("src/pack.dat", Noise(600000, 21) + Words(100000, 22));
  t.Write("src/text/a.txt", Words(300000, 23));
  t.Write("src/text/b.txt", Words(20000, 24));
  t.Write("src/small.bin", Noise(5000, 25));
  std::vector<std::string> made;
  for (const char* jobs : {"1", "2", "5"}) {
    std::ostringstream out, err;
    ASSERT_EQ(erisa::Run({"create", "--mtime", "2024-01-01", "--encode", "auto", "-j", jobs,
                          t(std::string("j") + jobs + ".erisa"), t("src/")},
                         out, err, {}),
              0)
        << err.str();
    made.push_back(t.Read(std::string("j") + jobs + ".erisa"));
  }
  EXPECT_TRUE(made[0] == made[1]);
  EXPECT_TRUE(made[0] == made[2]);
  std::ostringstream out, err;
  ASSERT_EQ(erisa::Run({"list", "--json", t("j1.erisa")}, out, err, {}), 0);
  // Raw for the noise, coded for the rest but the small noise.
  for (const char* coded : {"pack.dat", "text/a.txt", "text/b.txt"}) {
    const std::size_t at = out.str().find(std::string("\"path\": \"") + coded + "\"");
    ASSERT_NE(at, std::string::npos) << coded;
    EXPECT_EQ(out.str().compare(out.str().find("\"encode\": \"", at) + 11, 10, "erisa_code"), 0)
        << coded;
  }
  for (const char* raw : {"noise.bin", "small.bin"}) {
    const std::size_t at = out.str().find(std::string("\"path\": \"") + raw + "\"");
    ASSERT_NE(at, std::string::npos) << raw;
    EXPECT_EQ(out.str().compare(out.str().find("\"encode\": \"", at) + 11, 4, "raw\""), 0) << raw;
  }
  std::ostringstream vout, verr;
  EXPECT_EQ(erisa::Run({"verify", t("j1.erisa")}, vout, verr, {}), 0) << verr.str();
}
