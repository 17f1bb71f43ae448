/*
 * Runs the patch build command in-process and checks its exit code, its messages and the bytes of
 * the executable it writes. RunTool calls RunPatchBuild with a packer the test may replace and an
 * archive check that accepts everything, then hands back the captured streams. Tests put their
 * inputs under TempPath, and afterwards use ReadAll, Exists and Leftovers to see what the command
 * wrote and whether scratch files remain. Embedded archives are read back through
 * ReadImageResources or compared with the in-memory result of EmbedArchive. Apart from the usage
 * test, the tests need PATCHBUILD_FIXTURES for their stubs.
 */
#include "tools/erisa/commands/patch_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/cli/run.h"
#include "tools/patchbuild/pe_image.h"
#include "tools/patchbuild/streamed_patcher.h"

using namespace patchbuild;
using erisa::PackFolder;
using erisa::PackOptions;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Paths are UTF-8, as the tool takes them.
Bytes ReadAll(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, not as a failure, so callers check the
  // command's exit code first where an empty result would mislead.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Paths here are UTF-8, whatever the Windows code page.
bool Exists(const std::string& path) {
  // The overload with an error code does not throw; a path whose status cannot be read counts as
  // absent. Links are followed, so a dangling link counts as absent too.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

// Files beside `out_path` whose names begin with its own and go on: the command's scratch
// and temporary files.
std::vector<std::string> Leftovers(const std::string& out_path) {
  std::vector<std::string> found;
  std::filesystem::path out = std::filesystem::u8path(out_path);
  // The added dot keeps the output itself out of the result: for out.exe the prefix is "out.exe.",
  // which matches out.exe.part but not out.exe.
  std::string prefix = out.filename().u8string() + ".";
  // This iterator throws when the folder does not exist, so `out_path` must lie in a folder that
  // is there.
  for (const auto& e : std::filesystem::directory_iterator(out.parent_path()))
    if (e.path().filename().u8string().rfind(prefix, 0) == 0) found.push_back(e.path().u8string());
  return found;
}

// Puts the running test's name into the file name, so tests sharing the work folder do not
// overwrite each other: "out.exe" in FailuresLeaveNoOutput becomes
// patch_build_FailuresLeaveNoOutput_out.exe. Call it only inside a test, since current_test_info()
// is null elsewhere. The folder macro is joined without a separator and has to bring its own.
std::string TempPath(const std::string& name) {
  return std::string(PATCHBUILD_WORK_DIR) + "patch_build_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

// The codes expected here are 0 for a finished build or help, 1 for a build that failed, and 2 for
// a refused command line, which includes an output that names one of the inputs.
struct Result {
  int code;
  std::string out, err;
};

// `args` starts after the words "patch build", because the command's function is called directly
// and not through the top-level parser.
Result RunTool(const std::vector<std::string>& args, const PackFolder& pack = nullptr) {
  std::ostringstream out, err;
  // A packer reports failure by returning a message and success by returning an empty string. The
  // default one therefore fails the build if a test that expects no packing reaches it.
  PackFolder packer = pack ? pack : [](const std::string&, const PackOptions&, const std::string&) {
    return std::string("unexpected call");
  };
  erisa::Environment env;
  erisa::Context ctx{out, err, env};
  // These tests are of the image: the archive bytes need not be an archive the patcher can
  // read (the check has tests of its own).
  int code =
      erisa::RunPatchBuild(args, packer, ctx, [](const std::string&) { return std::string(); });
  return {code, out.str(), err.str()};
}

// None of the files named here has to exist: the command line is judged before the stub is opened,
// otherwise the code would be 1, as for the missing stub in FailuresLeaveNoOutput.
TEST(PatchBuildCommand, BadUsageExitsWithTwo) {
  // --encode and --base are refused beside --archive because they steer packing, and a ready
  // archive is not packed. "--output=" gives an empty name, and a final "-o" gives no name at all.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--stub", "a.exe", "-o", "b.exe"},                                   // no source
      {"--stub", "a.exe", "--from", "d", "--archive", "x", "-o", "b.exe"},  // two sources
      {"--stub", "a.exe", "--archive", "x", "--encode", "raw", "-o", "b.exe"},
      {"--stub", "a.exe", "--archive", "x", "--base", "old", "-o", "b.exe"},
      {"--stub=a.exe", "--archive", "x", "--output="},
      {"--stub", "a.exe", "--archive", "x", "-o"},
      {"--stub", "a.exe", "--archive", "x", "-o", "b.exe", "--bogus"},
  };
  for (const auto& args : cases) {
    Result r = RunTool(args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("erisa patch build:"), std::string::npos);
    EXPECT_NE(r.err.find("Try 'erisa patch build --help'."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << "one line and the hint, not the usage";
  }
  Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--stub PATCHER.exe"), std::string::npos);
  // rfind limited to position 0 can match only at the very start, so this says that the help
  // begins with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: erisa patch build", 0), 0u);
}

#ifdef PATCHBUILD_FIXTURES
const std::string kStub = std::string(PATCHBUILD_FIXTURES) + "/stub_archive.exe";

// Both runs write to the same `out_path`, so the second also shows that an existing output is
// replaced. They differ in option style too: separate values first, then values attached with "="
// or directly to -o.
TEST(PatchBuildCommand, EmbedsAnArchiveFileOrAPackedFolder) {
  std::string archive_path = TempPath("archive.bin");
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the command opens it.
  std::ofstream(archive_path, std::ios::binary) << "archive from a file";
  std::string out_path = TempPath("out.exe");
  Result r = RunTool({"--stub", kStub, "--archive", archive_path, "-o", out_path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("replaced"), std::string::npos);
  ResourceTree tree;
  // ReadImageResources returns an error text, so the empty string means the written image could be
  // parsed.
  ASSERT_EQ(ReadImageResources(ReadAll(out_path), tree), "");
  ASSERT_NE(tree.Find(ArchiveResourceType(), ArchiveResourceName()), nullptr);
  EXPECT_EQ(tree.Find(ArchiveResourceType(), ArchiveResourceName())->data, ReadAll(archive_path));

  std::string folder_seen, encode_seen, packed_path;
  // Stands in for the real packer: it records what the command passed on and writes six known
  // bytes to the path it was given, which the command must then embed.
  auto pack = [&](const std::string& folder, const PackOptions& options, const std::string& path) {
    folder_seen = folder;
    // The three options are joined into one string so that a single comparison covers them;
    // --encode erisa, --base old and -v give "erisa|old|v".
    encode_seen = options.encode + "|" + options.base + "|" + (options.verbose ? "v" : "");
    packed_path = path;
    std::ofstream(path, std::ios::binary) << "packed";
    return std::string();
  };
  r = RunTool({"--stub=" + kStub, "--from=some/dir", "--encode", "erisa", "--base", "old", "-v",
               "-o" + out_path},
              pack);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(folder_seen, "some/dir");
  EXPECT_EQ(encode_seen, "erisa|old|v");
  ASSERT_EQ(ReadImageResources(ReadAll(out_path), tree), "");
  EXPECT_EQ(tree.Find(ArchiveResourceType(), ArchiveResourceName())->data,
            Bytes({'p', 'a', 'c', 'k', 'e', 'd'}));
  EXPECT_TRUE(Leftovers(out_path).empty());
  EXPECT_FALSE(Exists(packed_path));  // the packed archive is scratch
}

// The cases share one `out_path` that no successful run ever creates, so an output or scratch file
// left by any of them shows up at once.
TEST(PatchBuildCommand, FailuresLeaveNoOutput) {
  std::string corrupt = TempPath("corrupt.exe");
  // The file can be read and begins like an executable, so the failure has to come from parsing
  // the image and not from opening the file.
  std::ofstream(corrupt, std::ios::binary) << "MZ but nothing else";
  std::string archive_path = TempPath("archive.bin");
  std::ofstream(archive_path, std::ios::binary) << "a";
  std::string out_path = TempPath("out.exe");
  std::string left_behind;
  // Writes part of an archive before it reports the error, so the command has a scratch file to
  // remove even though packing failed.
  auto failing_pack = [&](const std::string&, const PackOptions&, const std::string& path) {
    left_behind = path;
    std::ofstream(path, std::ios::binary) << "partial";
    return std::string("no such folder");
  };
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--stub", TempPath("missing.exe"), "--archive", archive_path, "-o", out_path},
       "cannot read the stub"},
      {{"--stub", kStub, "--archive", TempPath("missing.bin"), "-o", out_path},
       "cannot read the archive"},
      {{"--stub", corrupt, "--archive", archive_path, "-o", out_path}, "not a PE image"},
      {{"--stub", kStub, "--from", "dir", "-o", out_path}, "cannot pack dir: no such folder"},
  };
  for (const Case& c : cases) {
    Result r = RunTool(c.args, failing_pack);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out_path)) << c.error;
    EXPECT_TRUE(Leftovers(out_path).empty()) << c.error;
  }
  // Only the --from case calls the packer, and `left_behind` holds the path it was given then.
  EXPECT_FALSE(Exists(left_behind));
}

// The output is a host file: its name may hold characters that code page 932 lacks.
TEST(PatchBuildCommand, OutputNamedOutsideShiftJisIsWritten) {
  std::string archive_path = TempPath("archive.bin");
  std::ofstream(archive_path, std::ios::binary) << "a";
  // The bytes are UTF-8 for e with diaeresis and u with diaeresis. A hex escape runs on as long as
  // hex digits follow; the "-" and "." end these two where they should.
  const std::string out_path = TempPath("Zo\xC3\xAB-\xC3\xBC.exe");
  Result r = RunTool({"--stub", kStub, "--archive", archive_path, "-o", out_path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Exists(out_path));
  EXPECT_TRUE(Leftovers(out_path).empty());
}

// The archive is copied through in blocks with the checksum summed on the way; the file must
// be what the whole-image rewrite makes, for stubs with and without a checksum, replacing
// in place or moving the section, with sizes that end off block and word boundaries.
TEST(PatchBuildCommand, StreamedPatcherMatchesTheWholeImageRewrite) {
  const char* const stubs[] = {"stub_archive.exe", "stub_plain.exe", "stub_reloc.exe",
                               "stub_bare.exe"};
  // An empty archive, a single byte, and 3 * 1,048,576 + 7 = 3,145,735 bytes. Both nonzero sizes
  // are odd, so the 16-bit words of the checksum do not come out even.
  const std::size_t sizes[] = {0, 1, 3 * (1 << 20) + 7};
  for (const char* name : stubs) {
    Bytes stub = ReadAll(std::string(PATCHBUILD_FIXTURES) + "/" + name);
    for (std::size_t size : sizes) {
      Bytes archive(size);
      std::uint32_t x = static_cast<std::uint32_t>(size) + 99;
      // A fixed pseudo-random sequence that depends on the size alone, so a failure repeats
      // exactly. For size 1 the seed is 100, x wraps to 2977354445 and its top byte gives 177. The
      // low bits of such a generator repeat after short cycles, hence the shift.
      for (auto& b : archive) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
      std::string archive_path = TempPath("archive.bin");
      std::ofstream(archive_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(size));
      std::string out_path = TempPath("out.exe");
      Result r = RunTool({"--stub", std::string(PATCHBUILD_FIXTURES) + "/" + name, "--archive",
                          archive_path, "-o", out_path});
      ASSERT_EQ(r.code, 0) << name << " " << size << ": " << r.err;
      Bytes expected;
      // EmbedArchive builds the whole image in memory and serves as the reference; the command's
      // file must equal it byte for byte.
      ASSERT_EQ(EmbedArchive(stub, archive, expected), "") << name;
      EXPECT_TRUE(ReadAll(out_path) == expected) << name << " " << size;
      EXPECT_TRUE(Leftovers(out_path).empty()) << name;
    }
  }
}

TEST(PatchBuildCommand, SizeLimitsAreCheckedFromTheLengthAlone) {
  // Sparse files: nothing is read before the length is refused, so this is quick.
  std::string huge = TempPath("huge.bin");
  std::ofstream(huge, std::ios::binary).put('\0');
  // resize_file needs an existing file, which is why one byte is written first. One byte over the
  // limit is the smallest length that must be refused.
  std::filesystem::resize_file(huge, kMaxPatcherBytes + 1);
  std::string big_stub = TempPath("big_stub.exe");
  std::ofstream(big_stub, std::ios::binary).put('\0');
  std::filesystem::resize_file(big_stub, kMaxStubBytes + 1);
  std::string small = TempPath("small.bin");
  std::ofstream(small, std::ios::binary) << "a";
  std::string out_path = TempPath("out.exe");
  Result r = RunTool({"--stub", kStub, "--archive", huge, "-o", out_path});
  EXPECT_EQ(r.code, 1);
  // The two figures in the message agree: 1,792 * 1,048,576 = 1,879,048,192.
  EXPECT_NE(r.err.find("at most 1,879,048,192 bytes (1,792 MiB)"), std::string::npos) << r.err;
  r = RunTool({"--stub", big_stub, "--archive", small, "-o", out_path});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("at most 32 MiB"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(out_path));
  EXPECT_TRUE(Leftovers(out_path).empty());
  // Removed at once because a file system without sparse files would store them at full length.
  // The checks above do not end the test early, so this is reached after a failed one too.
  std::filesystem::remove(huge);
  std::filesystem::remove(big_stub);
}

// The patcher never replaces what it is built from, however the name is spelled.
TEST(PatchBuildCommand, OutputThatIsTheStubOrTheArchiveIsRefused) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::u8path(TempPath("inputs"));
  // An earlier run may have left the folder, and copy_file without options throws when its target
  // already exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string stub = (dir / "stub.exe").u8string();
  const std::string archive = (dir / "archive.bin").u8string();
  fs::copy_file(fs::u8path(kStub), fs::u8path(stub));
  std::ofstream(fs::u8path(archive), std::ios::binary) << "archive";
  const Bytes stubBytes = ReadAll(stub), archiveBytes = ReadAll(archive);
  // Joining paths does not normalise them, so the "." stays in the string: it differs from `stub`
  // as text but names the same file. Comparing the strings would let this output through.
  const std::string other = (dir / "." / "stub.exe").u8string();
  const struct {
    std::string output;
    const char* what;
  } cases[] = {{stub, "stub"}, {other, "stub"}, {archive, "archive"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result r = RunTool({"--stub", stub, "--archive", archive, "-o", c.output});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(std::string("is the ") + c.what + " itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(stub), stubBytes);
    EXPECT_EQ(ReadAll(archive), archiveBytes);
    EXPECT_TRUE(Leftovers(c.output).empty());
  }
}

// --from packs with create, but every message is patch build's: no scratch file's name, no
// option or help of create's.
TEST(PatchBuildCommand, PackingMessagesNameTheOutputNotScratchFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::u8path(TempPath("messages"));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  std::ofstream(dir / "src" / "a.txt") << "a";
  const std::string src = (dir / "src").u8string();
  // The first case fails on the encoding with a usable output, the second on the output's folder
  // with usable packing options.
  const struct {
    std::vector<std::string> extra;
    std::string output;
    const char* names;  // what the messages must name
  } cases[] = {
      {{"--encode", "bogus"}, (dir / "out.exe").u8string(), "'bogus'"},
      {{}, (dir / "no_such_folder" / "out.exe").u8string(), "no_such_folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Goes through erisa::Run, so the words "patch build" are needed and the command's own packer
    // works on the source folder, where RunTool would put a substitute.
    std::vector<std::string> args = {"patch", "build", "--stub", kStub, "--from", src};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-o", c.output});
    std::ostringstream out, err;
    erisa::Environment env;
    EXPECT_NE(erisa::Run(args, out, err, env), 0);
    const std::string text = err.str();
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    EXPECT_EQ(text.find("erisa create"), std::string::npos) << text;
    EXPECT_EQ(text.find(".archive"), std::string::npos) << text;
    EXPECT_EQ(text.find(".part"), std::string::npos) << text;
    std::istringstream lines(text);
    // Each line must either carry the command's prefix or be exactly the help hint, so a message
    // passed on unchanged from the packing step fails here.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.rfind("erisa patch build: ", 0) == 0 ||
                  line == "Try 'erisa patch build --help'.")
          << line;
    }
    EXPECT_FALSE(Exists(c.output));
  }
}

#ifndef _WIN32
// Links planted where a temporary file could be expected, and at the output itself, lead
// outside: nothing may be written through them, and the patcher replaces the link.
TEST(PatchBuildCommand, PlantedLinksAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(TempPath("links"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::path out = dir / "out.exe";
  // The empty suffix plants a link at out.exe itself, the others at names such as out.exe.part.
  // They share one target, so a write through any of them changes the victim's text.
  for (const char* suffix : {"", ".tmp", ".archive.tmp", ".part"})
    fs::create_symlink(victim, fs::path(out.string() + suffix));
  std::string archive_path = TempPath("archive.bin");
  std::ofstream(archive_path, std::ios::binary) << "archive";
  // An ofstream follows links, so if the command handed this packer one of the planted names, the
  // victim would be overwritten.
  auto pack = [&](const std::string&, const PackOptions&, const std::string& path) {
    std::ofstream(path, std::ios::binary) << "packed";
    return std::string();
  };
  // The first round meets the link at out.exe and must replace it; the second finds the regular
  // file left by the first and covers the scratch archive that --from needs.
  for (const auto& source : {std::vector<std::string>{"--archive", archive_path},
                             std::vector<std::string>{"--from", "dir"}}) {
    std::vector<std::string> args = {"--stub", kStub, "-o", out.string()};
    args.insert(args.end(), source.begin(), source.end());
    Result r = RunTool(args, pack);
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(Leftovers(out.string()).size(), 3u);  // only the three planted links
  }
}
#endif
#endif

}  // namespace
