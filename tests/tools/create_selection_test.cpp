// What create (and patch build --from) store: --encode auto codes a file only when that
// makes its entry smaller; --base leaves out the files an older release already has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "patch/patch_fixture.h"
#include "tools/erisa/cli/run.h"

namespace fs = std::filesystem;

namespace {

// Builds small trees in a scratch folder, runs create or patch build on them in process, and
// judges the result from outside: by the archive's bytes, by the JSON listing and by extracting it
// again. Text and Noise supply repeatable contents that the coder shrinks or cannot shrink.
// MakeReleases lays out an old and a new tree, and kChanged is what must come out when the first
// is the base of the second, so those two have to be edited together.
struct Result {
  int status;
  std::string out, err;
};

Result RunTool(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, {});
  return {status, out.str(), err.str()};
}

// Repeats a 46-byte phrase until there is enough, then cuts to exactly n: Text(5000) appends 109
// copies, 5014 bytes, and drops 14. Equal lengths give equal bytes, which the unchanged files of
// MakeReleases rely on.
std::string Text(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the patch replaces the script of chapter one; ";
  s.resize(n);
  return s;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform; each
// byte is the low eight bits of one draw.
std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Encode type of each entry, from `erisa list --json`.
std::map<std::string, std::string> EncodeTypes(const std::string& archive) {
  // Failures here are EXPECT, not ASSERT, because ASSERT returns without a value and this function
  // returns a map.
  Result r = RunTool({"list", "--json", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> types;
  // A plain text search instead of a JSON parser: 9 and 11 are the lengths of the two search keys,
  // so each step lands on the first character of the value. It depends on "encode" following
  // "path" within an entry, and on names that need no escaping.
  for (std::size_t at = 0; (at = r.out.find("\"path\": \"", at)) != std::string::npos;) {
    at += 9;
    std::string path = r.out.substr(at, r.out.find('"', at) - at);
    std::size_t e = r.out.find("\"encode\": \"", at);
    if (e == std::string::npos) break;
    e += 11;
    types[path] = r.out.substr(e, r.out.find('"', e) - e);
  }
  return types;
}

TEST(CreateEncodeAuto, EachFileTakesTheSmallerOfRawAndCoded) {
  ScratchFolder t;
  const std::map<std::string, std::string> files = {
      {"text.txt", Text(40000)},       // the coder shrinks it
      {"noise.bin", Noise(20000, 7)},  // already dense: coding makes it larger
      {"tiny.txt", "abc"},             // smaller than a checksum
      {"empty", ""},
  };
  // Each file gets a folder of its own, so that each archive below holds one file and its size
  // reflects that file alone.
  for (const auto& [name, data] : files) t.Write("one_" + name + "/" + name, data);
  // Per file, the auto archive is byte for byte the smaller of the raw and coded ones.
  const std::map<std::string, std::string> expected = {
      {"text.txt", "erisa_code"}, {"noise.bin", "raw"}, {"tiny.txt", "raw"}, {"empty", "raw"}};
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> made;
    for (const char* type : {"raw", "erisa_code", "auto"}) {
      std::string path = t(name + "." + type + ".erisa");
      // The fixed --mtime keeps time out of the byte comparison. The slash after the folder leaves
      // the folder's name out of the entries, so they can be looked up by the bare file name.
      ASSERT_EQ(RunTool({"create", "--mtime", "2024-01-01", "--encode", type, path,
                         t("one_" + name + "/")})
                    .status,
                0);
      made[type] = t.Read(name + "." + type + ".erisa");
    }
    // The comparison is strict, so raw wins a tie.
    const std::string& smaller =
        made["erisa_code"].size() < made["raw"].size() ? made["erisa_code"] : made["raw"];
    // EXPECT_TRUE on == keeps a failure from printing whole binary archives, as EXPECT_EQ would.
    EXPECT_TRUE(made["auto"] == smaller)
        << made["raw"].size() << " raw, " << made["erisa_code"].size() << " coded";
    EXPECT_EQ(EncodeTypes(t(name + ".auto.erisa"))[name], expected.at(name));
  }

  // A mixed tree: the same archive every time, and it reads back whole.
  for (const auto& [name, data] : files) t.Write("src/sub/" + name, data);
  t.Write("src/top.txt", Text(5000));
  for (const char* out : {"a.erisa", "b.erisa"})
    ASSERT_EQ(
        RunTool({"create", "--mtime", "2024-01-01", "--encode", "auto", t(out), t("src/")}).status,
        0);
  EXPECT_TRUE(t.Read("a.erisa") == t.Read("b.erisa"));
  EXPECT_EQ(RunTool({"verify", t("a.erisa")}).status, 0);
  ASSERT_EQ(RunTool({"extract", "-C", t("out"), t("a.erisa")}).status, 0);
  EXPECT_EQ(t.Tree("out"), t.Tree("src"));
  auto types = EncodeTypes(t("a.erisa"));
  EXPECT_EQ(types["sub/text.txt"], "erisa_code");
  EXPECT_EQ(types["sub/noise.bin"], "raw");
}

// An old release and the new one: the archive holds what changed or is new, and -v names
// what was left out.
void MakeReleases(const ScratchFolder& t) {
  t.Write("old/same.txt", "unchanged");
  t.Write("old/edited.txt", "old");  // same size, other bytes
  t.Write("old/grown.txt", "short");
  t.Write("old/data/same.dat", Text(3000));
  t.Write("old/data/gone.dat", "only in the old release");
  t.Write("old/kept/all.dat", "all the same");
  // A folder in the old release whose name is a file in the new one: it must count as changed.
  t.Write("old/was_folder/x", "x");
  fs::create_directories(t("old/empty_both"));

  t.Write("new/same.txt", "unchanged");
  t.Write("new/edited.txt", "new");
  t.Write("new/grown.txt", "longer now");
  t.Write("new/data/same.dat", Text(3000));
  t.Write("new/data/added.dat", "new in this release");
  t.Write("new/kept/all.dat", "all the same");
  t.Write("new/was_folder", "a file now");
  fs::create_directories(t("new/empty_both"));
  // Only the new release has this folder, so it is stored although empty; empty_both, present in
  // both, is not.
  fs::create_directories(t("new/empty_new"));
}

// "/" marks a folder. "data" is here because something in it is new, while "kept" is missing
// because nothing in it changed. gone.dat leaves no trace: the archive does not record removals.
const std::map<std::string, std::string> kChanged = {
    {"edited.txt", "new"},
    {"grown.txt", "longer now"},
    {"data", "/"},
    {"data/added.dat", "new in this release"},
    {"was_folder", "a file now"},
    {"empty_new", "/"},
};

TEST(CreateBase, StoresOnlyWhatDiffersFromTheOldRelease) {
  ScratchFolder t;
  MakeReleases(t);
  Result r = RunTool({"create", "--base", t("old"), "-v", t("p.erisa"), t("new/")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* left : {"same.txt", "data/same.dat", "kept/all.dat"})
    EXPECT_NE(r.out.find(std::string("unchanged, left out: ") + left + "\n"), std::string::npos)
        << r.out;
  // The three are same.txt, data/same.dat and kept/all.dat; folders are not counted.
  EXPECT_NE(r.out.find("3 files unchanged against"), std::string::npos) << r.out;
  ASSERT_EQ(RunTool({"extract", "-C", t("out"), t("p.erisa")}).status, 0);
  EXPECT_EQ(t.Tree("out"), kChanged);

  // Quiet without -v; the same selection.
  r = RunTool({"create", "--base", t("old"), t("q.erisa"), t("new/")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Equal bytes show that -v changes only what is printed.
  EXPECT_TRUE(t.Read("q.erisa") == t.Read("p.erisa"));

  // Named paths map to the same names under the base.
  ASSERT_EQ(RunTool({"create", "--base", t("old"), t("n.erisa"), t("new/same.txt"), t("new/data")})
                .status,
            0);
  // new/same.txt was named outright and is still left out, as it matches old/same.txt; new/data,
  // given without a slash, keeps its own name in the entries.
  ASSERT_EQ(RunTool({"extract", "-C", t("n"), t("n.erisa")}).status, 0);
  EXPECT_EQ(t.Tree("n"), (std::map<std::string, std::string>{
                             {"data", "/"}, {"data/added.dat", "new in this release"}}));

  // A base that does not exist is an error, not an empty old release that would make every file
  // count as new.
  EXPECT_EQ(RunTool({"create", "--base", t("missing"), t("m.erisa"), t("new/")}).status, 2);
}

#ifdef ESL_PE_FIXTURE_DIR
TEST(CreateBase, PatchBuildFromTakesBaseAndAuto) {
  ScratchFolder t;
  MakeReleases(t);
  // Written after MakeReleases and only under new, so it must be stored, and it is long enough for
  // auto to code it.
  t.Write("new/data/script.txt", Text(20000));
  const std::string stub = std::string(ESL_PE_FIXTURE_DIR) + "/resources32.exe";
  Result r = RunTool({"patch", "build", "--stub", stub, "--from", t("new"), "--base", t("old"),
                      "--encode", "auto", "-v", "-o", t("p.exe")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("unchanged, left out: kept/all.dat"), std::string::npos) << r.out;
  // extract takes the built program itself as its archive.
  ASSERT_EQ(RunTool({"extract", "-C", t("out"), t("p.exe")}).status, 0);
  auto expected = kChanged;
  expected["data/script.txt"] = Text(20000);
  EXPECT_EQ(t.Tree("out"), expected);
  auto types = EncodeTypes(t("p.exe"));
  EXPECT_EQ(types["data/script.txt"], "erisa_code");
  // Three bytes leave the coder nothing to gain, so auto keeps them raw.
  EXPECT_EQ(types["edited.txt"], "raw");
}
#endif

}  // namespace
