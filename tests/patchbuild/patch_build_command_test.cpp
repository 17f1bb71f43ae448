/*
 * Runs the patch build command in-process on argument lists and checks its exit code, its messages
 * and the files it writes. RunTool turns one call into a Result. The archive packer is a callback,
 * so a test can watch what the command hands to it or make it fail. Usage errors are expected to
 * end with code 2, failures during the work with code 1. The tests that need a real stub image are
 * compiled only when PATCHBUILD_FIXTURES is defined.
 */
#include "tools/patchbuild/patch_build_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/patchbuild/pe_image.h"

using namespace patchbuild;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

// The running test's name is part of the path, so two tests asking for the same file name do not
// share a file. The result is appended straight to PATCHBUILD_WORK_DIR, which needs its own
// trailing separator to act as a folder.
std::string TempPath(const std::string& name) {
  return std::string(PATCHBUILD_WORK_DIR) + "patchbuild_cmd_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

struct Result {
  int code;
  std::string out, err;
};

Result RunTool(const std::vector<std::string>& args, const PackFolder& pack = nullptr) {
  std::ostringstream out, err;
  // A packer reports success with an empty string and failure with a message. The default returns
  // a message, so a command that packs when the test did not ask for it fails instead of passing
  // unnoticed.
  PackFolder packer = pack ? pack : [](const std::string&, const std::string&, const std::string&) {
    return std::string("unexpected call");
  };
  int code = RunPatchBuild(args, packer, out, err);
  return {code, out.str(), err.str()};
}

TEST(PatchBuildCommand, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--stub", "a.exe", "-o", "b.exe"},                                  // no source
      {"--stub", "a.exe", "--from", "d", "--archive", "x", "-o", "b.exe"},  // two sources
      {"--stub", "a.exe", "--archive", "x", "--encode", "raw", "-o", "b.exe"},
      {"--stub", "a.exe", "--archive", "x", "-o"},
      {"--stub", "a.exe", "--archive", "x", "-o", "b.exe", "--bogus"},
  };
  for (const auto& args : cases) {
    Result r = RunTool(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("erisa patch build:"), std::string::npos);
  }
  Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--stub PATCHER.exe"), std::string::npos);
}

#ifdef PATCHBUILD_FIXTURES
const std::string kStub = std::string(PATCHBUILD_FIXTURES) + "/stub_archive.exe";

TEST(PatchBuildCommand, EmbedsAnArchiveFileOrAPackedFolder) {
  std::string archive_path = TempPath("archive.bin");
  // The temporary stream dies at the end of this statement, which flushes and closes the file
  // before the tool reads it.
  std::ofstream(archive_path, std::ios::binary) << "archive from a file";
  std::string out_path = TempPath("out.exe");
  Result r = RunTool({"--stub", kStub, "--archive", archive_path, "-o", out_path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("replaced"), std::string::npos);
  ResourceTree tree;
  ASSERT_EQ(ReadImageResources(ReadAll(out_path), tree), "");
  ASSERT_NE(tree.Find(ArchiveResourceType(), ArchiveResourceName()), nullptr);
  EXPECT_EQ(tree.Find(ArchiveResourceType(), ArchiveResourceName())->data, ReadAll(archive_path));

  std::string folder_seen, encode_seen, packed_path;
  auto pack = [&](const std::string& folder, const std::string& encode, const std::string& path) {
    folder_seen = folder;
    encode_seen = encode;
    packed_path = path;
    std::ofstream(path, std::ios::binary) << "packed";
    return std::string();
  };
  // Uses the same out_path as the first run, so finding "packed" in it below also shows that an
  // existing output is replaced.
  r = RunTool({"--stub", kStub, "--from", "some/dir", "--encode", "erisa", "-o", out_path}, pack);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(folder_seen, "some/dir");
  EXPECT_EQ(encode_seen, "erisa");
  ASSERT_EQ(ReadImageResources(ReadAll(out_path), tree), "");
  EXPECT_EQ(tree.Find(ArchiveResourceType(), ArchiveResourceName())->data, Bytes({'p', 'a', 'c', 'k', 'e', 'd'}));
  EXPECT_FALSE(Exists(out_path + ".tmp"));
  EXPECT_FALSE(Exists(packed_path));  // the packed archive is scratch
}

TEST(PatchBuildCommand, FailuresLeaveNoOutput) {
  std::string corrupt = TempPath("corrupt.exe");
  std::ofstream(corrupt, std::ios::binary) << "MZ but nothing else";
  std::string archive_path = TempPath("archive.bin");
  std::ofstream(archive_path, std::ios::binary) << "a";
  std::string out_path = TempPath("out.exe");
  std::string left_behind;
  // Writes a partial file before reporting failure, as a packer that stops midway would; the path
  // is kept for the clean-up check at the end.
  auto failing_pack = [&](const std::string&, const std::string&, const std::string& path) {
    left_behind = path;
    std::ofstream(path, std::ios::binary) << "partial";
    return std::string("no such folder");
  };
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--stub", TempPath("missing.exe"), "--archive", archive_path, "-o", out_path}, "cannot read the stub"},
      {{"--stub", kStub, "--archive", TempPath("missing.bin"), "-o", out_path}, "cannot read the archive"},
      {{"--stub", corrupt, "--archive", archive_path, "-o", out_path}, "not a PE image"},
      {{"--stub", kStub, "--from", "dir", "-o", out_path}, "cannot pack dir: no such folder"},
  };
  for (const Case& c : cases) {
    Result r = RunTool(c.args, failing_pack);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out_path)) << c.error;
    EXPECT_FALSE(Exists(out_path + ".tmp")) << c.error;
  }
  // Of the four cases only the one with --from needs the packer. Its expected message includes the
  // packer's own text, so when it passes, left_behind has been set and this is not a check on an
  // empty path.
  EXPECT_FALSE(Exists(left_behind));
}
#endif

}  // namespace
