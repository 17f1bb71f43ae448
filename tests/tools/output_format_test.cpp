// How the tool's output looks: numbers, the progress bar's line at each width, and the
// JSON documents of list and verify read back by a strict JSON reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "support/scratch_folder.h"
#include "tests/tools/json_value.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/support/display_width.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"

namespace fs = std::filesystem;
using erisa::ProgressLine;
using erisa::ProgressState;

namespace {

// Checks what the tool prints in three ways: comparing exact strings, searching lines for
// fragments, and parsing its JSON. The number and progress tests call the erisa functions directly
// with fixed inputs, and State builds the progress snapshots for them. The archive tests fill a
// scratch folder, create an archive through Tool and inspect the status and text that later Tool
// calls return. Their create step must succeed first, so it is an ASSERT, while most later checks
// are EXPECTs that let the test go on.
TEST(OutputFormat, NumbersAreGroupedWithTheirNoun) {
  // The rows sit where the text changes: 0 takes the plural, 1 the singular, and 1,000 the first
  // comma. The last row is the largest 64-bit unsigned value, which a detour through a signed or
  // floating type would spoil.
  const struct {
    std::uint64_t n;
    const char* grouped;
    const char* files;
    const char* size;
  } cases[] = {
      {0, "0", "0 files", "0 bytes"},
      {1, "1", "1 file", "1 byte"},
      {2, "2", "2 files", "2 bytes"},
      {999, "999", "999 files", "999 bytes"},
      {1000, "1,000", "1,000 files", "1,000 bytes"},
      {1530, "1,530", "1,530 files", "1,530 bytes"},
      {326057975, "326,057,975", "326,057,975 files", "326,057,975 bytes"},
      {18446744073709551615ull, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615 files",
       "18,446,744,073,709,551,615 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(erisa::GroupDigits(c.n), c.grouped);
    EXPECT_EQ(erisa::CountText(c.n, "file", "files"), c.files);
    EXPECT_EQ(erisa::SizeText(c.n), c.size);
  }
  EXPECT_EQ(erisa::CountText(1, "folder", "folders"), "1 folder");
  EXPECT_EQ(erisa::RatioText(448, 200000), "0.2%");
  // 323284 / 300000 is 107.76%, so this row tells rounding from cutting off, and a result above
  // 100% is valid. A zero whole, as in the next row, gives "-" instead of a division.
  EXPECT_EQ(erisa::RatioText(323284, 300000), "107.8%");
  EXPECT_EQ(erisa::RatioText(8, 0), "-");
}

TEST(OutputFormat, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(erisa::DisplayWidth("abc"), 3);
  // Three wide characters take 2 columns each and ".txt" takes 4, so 10 in all, although the UTF-8
  // text is 13 bytes long.
  EXPECT_EQ(erisa::DisplayWidth(u8"日本語.txt"), 10);
  EXPECT_EQ(erisa::DisplayWidth(u8"ｱｲｳ"), 3);     // half-width katakana
  EXPECT_EQ(erisa::DisplayWidth("\xFF\x80"), 2);  // stray bytes count one each
}

// Tests look for "data/" at one end and ".ogg" at the other to tell which part of a shortened name
// survived. The wide characters make byte length and display width differ.
const std::string kLongName = u8"data/音声/キャラクター/voice_0001_とても長い名前のファイル.ogg";

ProgressState State(std::uint64_t done, std::uint64_t total, double seconds,
                    std::string current = kLongName) {
  ProgressState s;
  s.done = done;
  s.total = total;
  s.seconds = seconds;
  s.current = std::move(current);
  return s;
}

TEST(OutputFormat, ProgressLineNeverReachesTheLastColumn) {
  // Extremes for the arithmetic behind the line: a total of zero, no time elapsed, a finished run,
  // and 5 bytes of 2^50 after a million seconds. The ull suffix matters, since 3 << 30 does not
  // fit a 32-bit int.
  const ProgressState states[] = {
      State(0, 0, 0),
      State(0, 3ull << 30, 0),
      State(1234567, 3ull << 30, 0.1),
      State(1ull << 30, 3ull << 30, 12.5),
      State(3ull << 30, 3ull << 30, 80),
      State(5, 1ull << 50, 1e6, ""),
  };
  for (const auto& s : states) {
    for (int columns = 1; columns <= 240; ++columns) {
      const std::string line = ProgressLine(s, columns);
      // At one column the limit is 0, so the line must be empty. From six columns on there are
      // five to fill, enough for "100%", and the percentage must then be present.
      EXPECT_LE(erisa::DisplayWidth(line), columns - 1) << columns << ": " << line;
      if (columns >= 6) {
        EXPECT_NE(line.find('%'), std::string::npos) << columns << ": " << line;
      }
    }
  }
}

TEST(OutputFormat, ProgressLineKeepsWhatMattersMostAsItNarrows) {
  // 1 GiB of 3 GiB in 16 s: 64 MiB/s, 2 GiB left take 32 s.
  const ProgressState s = State(1ull << 30, 3ull << 30, 16);
  // The rows fix the order in which parts give way: the file name is gone at 70 columns, the sizes
  // at 40, the rate at 30 and the bar at 20. The percentage and the time left are expected at
  // every width here.
  const struct {
    int columns;
    bool bar, sizes, rate, file;
  } cases[] = {
      {200, true, true, true, true},    {100, true, true, true, true},
      {80, true, true, true, true},     {70, true, true, true, false},
      {40, true, false, true, false},   {30, true, false, false, false},
      {20, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine(s, c.columns);
    SCOPED_TRACE(std::to_string(c.columns) + ": " + line);
    EXPECT_NE(line.find(" 33%"), std::string::npos);
    EXPECT_NE(line.find("ETA 0:32"), std::string::npos);
    EXPECT_EQ(line.find("] ") != std::string::npos, c.bar);
    EXPECT_EQ(line.find("1.00 GiB / 3.00 GiB") != std::string::npos, c.sizes);
    EXPECT_EQ(line.find("64.0 MiB/s") != std::string::npos, c.rate);
    EXPECT_EQ(line.find(".ogg") != std::string::npos, c.file);
  }
  // A name that does not fit is cut at its start, keeping the file's own name.
  const std::string at80 = ProgressLine(s, 80);
  EXPECT_NE(at80.find("..."), std::string::npos) << at80;
  EXPECT_EQ(at80.find("data/"), std::string::npos) << at80;
  const std::string wide = ProgressLine(s, 200);
  EXPECT_NE(wide.find(kLongName), std::string::npos) << wide;
  // Position 0 means the line opens with the bar. Nine cells agree with 30 times the whole 33
  // percent, 9.9 cut down; an exact third would fill ten.
  EXPECT_EQ(wide.find("[#########.....................]  33%  "), 0u) << wide;  // 30 wide, 9 filled
}

TEST(OutputFormat, ProgressTimeLeftAndRate) {
  // Time left is the remaining bytes over the average rate so far. In the 3722 MiB row, 1 MiB took
  // 1 s, so 3721 MiB need 3721 s, which is 1:02:01. When no useful estimate exists the line shows
  // dashes, yet a stalled run still shows its rate of 0 B/s.
  const struct {
    ProgressState state;
    const char* eta;
    const char* rate;  // "" when none is shown
  } cases[] = {
      {State(0, 1000, 0, ""), "ETA --:--", ""},       // nothing measured yet
      {State(500, 1000, 0.1, ""), "ETA --:--", ""},   // too soon to tell
      {State(0, 1000, 5, ""), "ETA --:--", "0 B/s"},  // stalled
      {State(500, 1000, 1, ""), "ETA 0:01", "500 B/s"},
      {State(1ull << 20, 3722ull << 20, 1, ""), "ETA 1:02:01", "1.00 MiB/s"},
      {State(1, 1ull << 40, 1, ""), "ETA --:--", "1 B/s"},  // beyond 100 hours
      {State(1000, 1000, 2, ""), "ETA 0:00", "500 B/s"},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine(c.state, 120);
    EXPECT_NE(line.find(c.eta), std::string::npos) << line;
    if (*c.rate) {
      // The two spaces on each side make the match exact: without them "0 B/s" would also be found
      // inside "500 B/s".
      EXPECT_NE(line.find(std::string("  ") + c.rate + "  "), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("/s"), std::string::npos) << line;
    }
  }
}

// Stands in for the terminal's width query, so the limit of 39 used below does not depend on where
// the tests run.
int FortyColumns() { return 40; }

TEST(OutputFormat, ProgressDrawsOnlyWhenEnabledAndWithinTheWidth) {
  std::ostringstream quiet;
  {
    erisa::Progress p(quiet, false, 100, &FortyColumns);
    p.Current("a.bin");
    p.Advance(50);
  }
  EXPECT_EQ(quiet.str(), "");

  // The Progress object lives in an inner scope so that it is destroyed before the text is read,
  // which includes anything written on destruction. Ten steps of 100 reach the total of 1000.
  std::ostringstream shown;
  {
    erisa::Progress p(shown, true, 1000, &FortyColumns);
    for (int i = 0; i < 10; ++i) {
      p.Current(kLongName + std::to_string(i));
      p.Advance(100);
    }
  }
  const std::string text = shown.str();
  EXPECT_NE(text.find("] 100%"), std::string::npos) << text;
  // Each redraw starts with a carriage return and stays within 39 columns, and the last
  // one clears the line.
  std::istringstream draws(text);
  std::string last;
  for (std::string draw; std::getline(draws, draw, '\r');) {
    EXPECT_LE(erisa::DisplayWidth(draw), 39) << draw;
    // Splitting at carriage returns yields an empty piece when the text begins with one. Skipping
    // empty pieces leaves in last the final redraw that has any characters, which must be all
    // spaces.
    if (!draw.empty()) last = draw;
  }
  EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << last;
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// The tool's JSON, from the tool itself.
struct ToolResult {
  int status;
  std::string out, err;
};

// Runs the command inside the test process with string streams in place of the standard ones. The
// default environment is empty, so a test that wants a progress bar has to pass its own.
ToolResult Tool(const std::vector<std::string>& args, const erisa::Environment& env = {}) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

// Gives the same bytes for the same seed on every platform, because unsigned overflow wraps. Each
// byte comes from bits 16 to 23 of the state, as the low bits of such a generator repeat after
// short cycles.
std::string Noise(std::size_t n, std::uint32_t x) {
  std::string s(n, '\0');
  for (auto& c : s) {
    x = x * 1103515245u + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(OutputFormat, ListJsonHasStoredSizeRatioAndVersion) {
  ScratchFolder t("erisa_format_");
  t.Write("src/text.txt", std::string(20000, 'a'));
  t.Write("src/sub/noise.bin", Noise(5000, 7));
  t.Write("src/empty", "");
  ASSERT_EQ(Tool({"create", "--encode", "auto", t("a.erisa"), t("src/")}).status, 0);
  ToolResult r = Tool({"list", "--json", t("a.erisa")});
  ASSERT_EQ(r.status, 0) << r.err;
  const json_test::Value doc = json_test::Parse(r.out);
  EXPECT_EQ(doc["format_version"].number, 1);
  EXPECT_EQ(doc["archive"].text, t("a.erisa"));
  std::map<std::string, const json_test::Value*> byPath;
  // The map makes the checks independent of entry order. It holds pointers into doc, so doc must
  // outlive it. Four entries are expected because the folder sub has one of its own beside the
  // three files.
  for (const auto& e : doc["entries"].items) byPath[e["path"].text] = &e;
  ASSERT_EQ(byPath.size(), 4u) << r.out;

  const auto& text = *byPath.at("text.txt");
  EXPECT_EQ(text["encode"].text, "erisa_code");
  EXPECT_EQ(text["size"].number, 20000);
  EXPECT_GT(text["stored"].number, 0);
  EXPECT_LT(text["stored"].number, 1000);
  // The tolerance leaves room for a ratio rounded to a few decimals in the JSON.
  EXPECT_NEAR(text["ratio"].number, text["stored"].number / 20000, 1e-4);

  const auto& noise = *byPath.at("sub/noise.bin");
  EXPECT_EQ(noise["encode"].text, "raw");
  EXPECT_EQ(noise["stored"].number, 5000);
  EXPECT_EQ(noise["ratio"].number, 1);
  // An empty file has no ratio, since its size would be the divisor, so the JSON holds null rather
  // than a number.
  EXPECT_TRUE((*byPath.at("empty"))["ratio"].IsNull());
  const auto& sub = *byPath.at("sub");
  EXPECT_EQ(sub["type"].text, "folder");
  EXPECT_FALSE(sub.Has("stored"));

  // The listing shows the same, grouped: size, stored size, ratio, encode type.
  ToolResult l = Tool({"list", t("a.erisa")});
  std::map<std::string, std::vector<std::string>> columns;
  std::istringstream lines(l.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // Rows are keyed by their last word, the name, which works because no name here contains a
    // space. Folders are listed with a final slash, hence the key "sub/" below.
    columns[w.back()] = w;
  }
  const auto stored = static_cast<std::uint64_t>(text["stored"].number);
  // Words 4 and 5 are copied from the row itself, so their values are not checked, only that they
  // exist and that the name follows as the seventh and last word.
  EXPECT_EQ(columns["text.txt"],
            (std::vector<std::string>{
                "20,000", erisa::GroupDigits(stored), erisa::RatioText(stored, 20000), "erisa_code",
                columns["text.txt"].at(4), columns["text.txt"].at(5), "text.txt"}));
  EXPECT_EQ(std::vector<std::string>(columns["sub/noise.bin"].begin(),
                                     columns["sub/noise.bin"].begin() + 4),
            (std::vector<std::string>{"5,000", "5,000", "100.0%", "raw"}));
  EXPECT_EQ(std::vector<std::string>(columns["sub/"].begin(), columns["sub/"].begin() + 4),
            (std::vector<std::string>{"-", "-", "-", "folder"}));
}

TEST(OutputFormat, VerifyJsonGivesEachEntrysResultAndTheTotals) {
  ScratchFolder t("erisa_format_");
  t.Write("src/a.bin", Noise(1000, 1));
  t.Write("src/b.bin", Noise(1000, 2));
  t.Write("src/c.bin", Noise(1000, 3));
  ASSERT_EQ(Tool({"create", "--mtime", "0", t("raw.erisa"), t("src/")}).status, 0);
  // b.bin's record lies far outside the archive.
  std::string bytes = t.Read("raw.erisa");
  // The sum is byte 146. It is right only while a.bin is stored before b.bin and the layout ahead
  // of that field keeps its size.
  const std::size_t bOffset = 64 + 16 + 4 + 46 + 16;  // the second entry's offset field
  // This is 2^47 - 1, far beyond the archive's end yet still positive when read as a signed 64-bit
  // number.
  const std::uint64_t huge = 0x7FFFFFFFFFFFull;
  std::memcpy(&bytes[bOffset], &huge, 8);
  t.Write("bad.erisa", bytes);

  ToolResult v = Tool({"verify", "--json", t("bad.erisa")});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("entry 'b.bin'"), std::string::npos) << v.err;
  const json_test::Value doc = json_test::Parse(v.out);
  EXPECT_EQ(doc["format_version"].number, 1);
  const auto& entries = doc["entries"].items;
  ASSERT_EQ(entries.size(), 3u) << v.out;
  // A raw entry that can be read is reported as not_checked, not as ok; the encoded archive below
  // gives ok for the same files.
  EXPECT_EQ(entries[0]["result"].text, "not_checked");
  EXPECT_EQ(entries[1]["path"].text, "b.bin");
  EXPECT_EQ(entries[1]["result"].text, "failed");
  ASSERT_EQ(entries[1]["errors"].items.size(), 1u);
  EXPECT_NE(entries[1]["errors"].items[0].text.find("cannot open the entry"), std::string::npos);
  EXPECT_FALSE(entries[0].Has("errors"));
  const auto& totals = doc["totals"];
  EXPECT_EQ(totals["files"].number, 3);
  EXPECT_EQ(totals["folders"].number, 0);
  // Only a.bin and c.bin are read, 1000 bytes each; the entry that cannot be opened adds nothing
  // here but still counts among the three files.
  EXPECT_EQ(totals["bytes_read"].number, 2000);
  EXPECT_EQ(totals["not_checked"].number, 2);
  EXPECT_EQ(totals["failures"].number, 1);
  EXPECT_FALSE(doc["sound"].boolean);
  ToolResult l = Tool({"list", "--json", t("bad.erisa")});
  EXPECT_TRUE(json_test::Parse(l.out)["entries"].items[1]["stored"].IsNull()) << l.out;

  ASSERT_EQ(Tool({"create", "--encode", "erisa_code", t("coded.erisa"), t("src/")}).status, 0);
  ToolResult ok = Tool({"verify", "--json", t("coded.erisa")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  const json_test::Value good = json_test::Parse(ok.out);
  for (const auto& e : good["entries"].items) EXPECT_EQ(e["result"].text, "ok");
  // Also guards the loop above, which would pass without checking anything if the list were empty.
  EXPECT_EQ(good["totals"]["checked"].number, 3);
  EXPECT_TRUE(good["sound"].boolean);
}

#ifdef ESL_PE_FIXTURE_DIR
TEST(OutputFormat, PatchBuildDrawsItsBarOnlyOnATerminal) {
  ScratchFolder t("erisa_format_");
  t.Write("src/data.bin", Noise(300000, 5));
  ASSERT_EQ(Tool({"create", t("a.erisa"), t("src/")}).status, 0);
  const std::string stub = std::string(ESL_PE_FIXTURE_DIR) + "/resources32.exe";
  for (bool terminal : {false, true}) {
    erisa::Environment env;
    env.progress = terminal;
    // Set in both rounds, so the progress flag is the only setting that differs between them.
    env.terminalColumns = &FortyColumns;
    const std::string out = t(terminal ? "tty.exe" : "pipe.exe");
    ToolResult r =
        Tool({"patch", "build", "--stub", stub, "--archive", t("a.erisa"), "-o", out}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the archive ("), std::string::npos) << r.out;
    if (!terminal) {
      EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find("] 100%"), std::string::npos) << r.err;
    // Taken down at the end: the last redraw is blank, and nothing follows it.
    ASSERT_EQ(r.err.back(), '\r') << r.err;
    // The search starts one character before the final carriage return and so finds the one that
    // began the last redraw. For an ending of "\r", three spaces and "\r", the length works out as
    // 3.
    const std::size_t before = r.err.rfind('\r', r.err.size() - 2);
    const std::string last = r.err.substr(before + 1, r.err.size() - before - 2);
    // Rules out two adjacent carriage returns, which would pass the blank check without having
    // overwritten the bar.
    EXPECT_FALSE(last.empty());
    EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << last;
  }
}
#endif

}  // namespace
