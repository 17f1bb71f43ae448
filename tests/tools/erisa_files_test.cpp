// erisa and the files it writes: the temporary files of create and extract (made afresh
// under names nobody can guess, moved into place when complete), what a failed or killed
// run leaves behind, data that cannot reach the standard output, and messages that name
// the real cause (a full disk, a read-only one, a wrong password).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "patch/patch_fixture.h"
#include "tools/erisa/cli/run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using patch_test::ScratchFolder;

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, {});
  return {status, out.str(), err.str()};
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::string Bytes(std::size_t n, std::uint32_t seed) {
  patch_test::Bytes b = patch_test::Pattern(n, seed);
  return std::string(b.begin(), b.end());
}

// Every name below `dir` (relative, "/" for folders' contents), links included.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    names.push_back(fs::relative(it->path(), dir).generic_u8string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Temporary files left below `dir`: names ending in ".part" that are not links.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const auto& name : Names(dir)) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
        !fs::is_symlink(dir / name))
      parts.push_back(name);
  }
  return parts;
}

TEST(ErisaFiles, CreateAndExtractNeverWriteThroughAPlantedLink) {
  ScratchFolder t;
  const fs::path outside = t.path() / "outside";
  fs::create_directories(outside);
  WriteText(t.path() / "src" / "f.txt", "new f");
  WriteText(t.path() / "src" / "g.txt", "new g");
  WriteText(outside / "kept", "kept");
  std::error_code ec;
  // Links where the temporary files used to be made, and a link in a file's own place.
  fs::create_symlink(outside / "from-create", t.path() / "a.erisa.part", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directories(t.path() / "out");
  fs::create_symlink(outside / "from-extract", t.path() / "out" / "f.txt.part");
  fs::create_symlink(outside / "kept", t.path() / "out" / "g.txt");

  Result c =
      RunTool({"create", (t.path() / "a.erisa").u8string(), (t.path() / "src").u8string() + "/"});
  ASSERT_EQ(c.status, 0) << c.err;
  Result x =
      RunTool({"extract", (t.path() / "a.erisa").u8string(), "-C", (t.path() / "out").u8string()});
  ASSERT_EQ(x.status, 0) << x.err;

  EXPECT_EQ(Names(outside), std::vector<std::string>{"kept"});
  EXPECT_EQ(ReadText(outside / "kept"), "kept");
  EXPECT_EQ(ReadText(t.path() / "out" / "f.txt"), "new f");
  // The link itself was replaced by the file, not what it pointed to.
  EXPECT_FALSE(fs::is_symlink(t.path() / "out" / "g.txt"));
  EXPECT_EQ(ReadText(t.path() / "out" / "g.txt"), "new g");
  // Nothing else is left: the planted links as they were, no temporary file.
  EXPECT_EQ(Names(t.path() / "out"), (std::vector<std::string>{"f.txt", "f.txt.part", "g.txt"}));
  EXPECT_TRUE(fs::is_symlink(t.path() / "a.erisa.part"));
  EXPECT_EQ(Leftovers(t.path()), std::vector<std::string>{});
}

// A file that cannot be extracted leaves the file it would have replaced as it was, and no
// temporary file.
TEST(ErisaFiles, FailedExtractKeepsThePreviousFile) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "short.bin", Bytes(3000, 1));
  WriteText(t.path() / "src" / "fine.bin", Bytes(3000, 2));
  ASSERT_EQ(RunTool({"create", "--mtime", "0", (t.path() / "a.erisa").u8string(),
                     (t.path() / "src").u8string() + "/"})
                .status,
            0);
  // Claim a longer length for fine.bin's neighbour, so that its record ends early.
  std::string bytes = ReadText(t.path() / "a.erisa");
  const std::size_t secondEntry = 64 + 16 + 4 + 40 + 9;  // after "fine.bin"
  std::uint64_t longer = 3000 + 4096;
  std::memcpy(&bytes[secondEntry], &longer, 8);
  WriteText(t.path() / "bad.erisa", bytes);
  ASSERT_EQ(RunTool({"create", "--encode", "bshf_crypt", "--password", "right",
                     (t.path() / "c.erisa").u8string(), (t.path() / "src" / "fine.bin").u8string()})
                .status,
            0);

  WriteText(t.path() / "out" / "short.bin", "previous short");
  WriteText(t.path() / "out" / "fine.bin", "previous fine");
  Result x = RunTool(
      {"extract", (t.path() / "bad.erisa").u8string(), "-C", (t.path() / "out").u8string()});
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(Contains(x.err, "entry 'short.bin': the entry ends after 3,000 of its 7,096 bytes"))
      << x.err;
  EXPECT_EQ(ReadText(t.path() / "out" / "short.bin"), "previous short");
  EXPECT_EQ(ReadText(t.path() / "out" / "fine.bin"), Bytes(3000, 2));

  Result w = RunTool({"extract", "--password", "wrong", (t.path() / "c.erisa").u8string(), "-C",
                      (t.path() / "out").u8string()});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(ReadText(t.path() / "out" / "fine.bin"), Bytes(3000, 2));
  EXPECT_EQ(Names(t.path() / "out"), (std::vector<std::string>{"fine.bin", "short.bin"}));
}

// A wrong password shows as bytes that do not decode or a checksum that does not match;
// the message says what is likely behind it instead of how many bytes came.
TEST(ErisaFiles, WrongPasswordIsNamedAsTheLikelyCause) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "script.txt", std::string(3008, 'x') + "台詞");
  for (const char* type : {"bshf_crypt", "erisa_crypt"}) {
    SCOPED_TRACE(type);
    const std::string archive = (t.path() / (std::string(type) + ".erisa")).u8string();
    ASSERT_EQ(RunTool({"create", "--encode", type, "--password", "right", archive,
                       (t.path() / "src").u8string() + "/"})
                  .status,
              0);
    for (const char* command : {"verify", "extract"}) {
      Result r = command == std::string("verify")
                     ? RunTool({command, "--password", "wrong", archive})
                     : RunTool({command, "--password", "wrong", archive, "-C",
                                (t.path() / "out").u8string()});
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_TRUE(Contains(r.err, "; wrong or missing password?\n")) << r.err;
      EXPECT_FALSE(Contains(r.err, "ends after 0 of")) << r.err;
      EXPECT_TRUE(Contains(r.err, std::string(type) == "bshf_crypt" ? "its checksum does not match"
                                                                    : "decoding stopped after"))
          << r.err;
    }
    EXPECT_EQ(RunTool({"verify", "--password", "right", archive}).status, 0);
  }
  // Entries without a cipher get no such hint.
  ASSERT_EQ(RunTool({"create", "--encode", "erisa_code", (t.path() / "code.erisa").u8string(),
                     (t.path() / "src").u8string() + "/"})
                .status,
            0);
  std::string bytes = ReadText(t.path() / "code.erisa");
  bytes[bytes.size() - 2] ^= 0x10;  // the stored checksum
  WriteText(t.path() / "code.erisa", bytes);
  Result r = RunTool({"verify", (t.path() / "code.erisa").u8string()});
  EXPECT_TRUE(
      Contains(r.err, u8"its checksum does not match (library: チェックサムが一致しません。)\n"))
      << r.err;
}

TEST(ErisaFiles, VerifyCountsRawEntriesAsNotChecked) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "a", Bytes(100, 1));
  WriteText(t.path() / "src" / "b", Bytes(200, 2));
  const std::string src = (t.path() / "src").u8string() + "/";
  ASSERT_EQ(RunTool({"create", (t.path() / "raw.erisa").u8string(), src}).status, 0);
  ASSERT_EQ(
      RunTool({"create", "--encode", "erisa_code", (t.path() / "coded.erisa").u8string(), src})
          .status,
      0);
  // A coded entry beside a raw one.
  std::vector<patch_test::Node> mixed = {patch_test::File("a", patch_test::Pattern(100, 1)),
                                         patch_test::File("b", patch_test::Pattern(200, 2))};
  mixed[1].encodeType = ERISA_ENCODE_ERISA_CODE;
  patch_test::WriteHostFile(t.path() / "mixed.erisa", patch_test::BuildArchive(mixed));
  const std::pair<const char*, const char*> cases[] = {
      {"raw.erisa", "2 files, 0 folders, 300 bytes read; 2 not checked (no checksum)\n"},
      {"coded.erisa", "2 files, 0 folders, 300 bytes read; 2 checksums match, all sound\n"},
      {"mixed.erisa",
       "2 files, 0 folders, 300 bytes read; 1 checksum matches, 1 not checked (no checksum)\n"},
  };
  for (const auto& [name, summary] : cases) {
    Result v = RunTool({"verify", (t.path() / name).u8string()});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_TRUE(Contains(v.out, summary)) << v.out;
  }
}

// A file that cannot be opened or made says why, in the system's words.
TEST(ErisaFiles, FileFailuresCarryTheSystemsReason) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "f", "data");
  const std::string missing = (t.path() / "missing" / "a.erisa").u8string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"list", missing}, "erisa list: '" + missing + "': cannot open the file: "},
      {{"verify", missing}, "erisa verify: '" + missing + "': cannot open the file: "},
      {{"create", missing, (t.path() / "src").u8string() + "/"},
       "erisa create: '" + missing + "': cannot create '" + missing + "."},
  };
  for (const auto& [args, start] : cases) {
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
#ifndef _WIN32
    EXPECT_TRUE(Contains(r.err, ": No such file or directory\n")) << r.err;
#endif
  }
}

// Raw entries are copied from the archive file straight to the destination; inside a
// patcher the archive starts at its resource, not at the file's start.
TEST(ErisaFiles, RawEntriesExtractTheSameFromAnArchiveAndFromAPatcher) {
  ScratchFolder t;
  using patch_test::File;
  using patch_test::Folder;
  std::vector<patch_test::Node> tree = {
      File("empty", patch_test::Bytes()), File("one", patch_test::Pattern(1, 3)),
      Folder("d", {File("block", patch_test::Pattern(65537, 4)),
                   File("big", patch_test::Pattern(3 << 20, 5))})};
  patch_test::Bytes archive = patch_test::BuildArchive(tree);
  patch_test::WriteHostFile(t.path() / "a.erisa", archive);
  patch_test::WriteHostFile(t.path() / "p.exe", patch_test::PatcherImage(archive));
  for (const char* name : {"a.erisa", "p.exe"}) {
    SCOPED_TRACE(name);
    fs::path out = t.path() / (std::string(name) + ".out");
    Result x = RunTool({"extract", (t.path() / name).u8string(), "-C", out.u8string()});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(patch_test::ReadHostFile(out / "empty"), patch_test::Bytes());
    EXPECT_EQ(patch_test::ReadHostFile(out / "one"), patch_test::Pattern(1, 3));
    EXPECT_EQ(patch_test::ReadHostFile(out / "d" / "block"), patch_test::Pattern(65537, 4));
    EXPECT_EQ(patch_test::ReadHostFile(out / "d" / "big"), patch_test::Pattern(3 << 20, 5));
    EXPECT_EQ(Names(out).size(), 5u);
  }
}

// Data that does not reach the standard output fails the run with the system's reason.
TEST(ErisaFiles, OutputThatCannotBeWrittenFailsTheRun) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "f", "data");
  const std::string archive = (t.path() / "a.erisa").u8string();
  ASSERT_EQ(RunTool({"create", archive, (t.path() / "src").u8string() + "/"}).status, 0);
  WriteText(t.path() / "readonly", "");
  const std::vector<std::vector<std::string>> commands = {
      {"list", archive}, {"list", "--json", archive}, {"verify", archive}, {"--help"},
      {"--version"},     {"extract", "--help"},       {"patch", "--help"}};
  struct Sink {
    fs::path path;
    const char* mode;
    const char* reason;  // null: the system's own words vary
  };
  std::vector<Sink> sinks = {{t.path() / "readonly", "rb", nullptr}};
#ifndef _WIN32
  sinks.push_back({"/dev/full", "wb", ": No space left on device\n"});
#endif
  for (const Sink& sink : sinks) {
    for (const auto& args : commands) {
      SCOPED_TRACE(sink.path.u8string() + " " + args[0]);
      std::FILE* file = std::fopen(sink.path.string().c_str(), sink.mode);
      ASSERT_NE(file, nullptr);
      std::ostringstream err;
      int status;
      {
        erisa::StandardOutput data(file);
        std::ostream out(&data);
        status = erisa::Run(args, out, err, {});
      }
      std::fclose(file);
      EXPECT_EQ(status, 1);
      const std::string who =
          args[0] == "--help" || args[0] == "--version" ? "erisa" : "erisa " + args[0];
      EXPECT_TRUE(Contains(err.str(), who + ": cannot write to the standard output")) << err.str();
      if (sink.reason) {
        EXPECT_TRUE(Contains(err.str(), sink.reason)) << err.str();
      }
    }
  }
}

#ifndef _WIN32

// The real program, with its standard output set up by `setup` and its standard error
// kept in a file.
struct Child {
  pid_t pid = -1;
  fs::path errPath;
  std::string err() const { return ReadText(errPath); }
};

Child Spawn(const std::vector<std::string>& args, int stdoutFd, const fs::path& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {ERISA_EXECUTABLE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  child.errPath = errPath;
  // A failed start leaves the pid at -1, which must never reach kill() or waitpid(): to
  // kill(), -1 means every process the caller may signal.
  int error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    error = posix_spawn(&child.pid, ERISA_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    if (error != EAGAIN && error != ENOMEM) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (error != 0) {
    child.pid = -1;
    ADD_FAILURE() << "cannot start " << ERISA_EXECUTABLE << ": " << std::strerror(error);
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int ExitStatus(pid_t pid) {
  if (pid <= 0) return -1;  // never started: waitpid(-1) would take any child
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A pipe whose reader has gone ends the run with exit 1 and a message, as a full disk
// does; the signal does not end it unannounced.
TEST(ErisaFiles, TheProgramReportsAClosedPipeAndAFullDisk) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "f", "data");
  const std::string archive = (t.path() / "a.erisa").u8string();
  ASSERT_EQ(RunTool({"create", archive, (t.path() / "src").u8string() + "/"}).status, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Child piped = Spawn({"list", archive}, fds[1], t.path() / "pipe.err");
  ::close(fds[1]);
  ASSERT_GT(piped.pid, 0);
  EXPECT_EQ(ExitStatus(piped.pid), 1);
  EXPECT_EQ(piped.err(), "erisa list: cannot write to the standard output: Broken pipe\n");

  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Child filled = Spawn({"verify", archive}, full, t.path() / "full.err");
  ::close(full);
  ASSERT_GT(filled.pid, 0);
  EXPECT_EQ(ExitStatus(filled.pid), 1);
  EXPECT_EQ(filled.err(),
            "erisa verify: cannot write to the standard output: No space left on device\n");
}

// Killed at any moment, an extract leaves every file either as it was or complete.
TEST(ErisaFiles, AKilledExtractLeavesNoPartialFileUnderItsName) {
  ScratchFolder t;
  std::map<std::string, std::string> fresh;
  for (int i = 0; i < 24; ++i) fresh["raw" + std::to_string(i)] = Bytes(1 << 20, i + 1);
  for (const auto& [name, data] : fresh) WriteText(t.path() / "src" / name, data);
  // Decoding is slow enough for kills to land inside a file.
  WriteText(t.path() / "coded" / "slow1", Bytes(1 << 20, 100));
  WriteText(t.path() / "coded" / "slow2", Bytes(1 << 20, 101));
  fresh["slow1"] = Bytes(1 << 20, 100);
  fresh["slow2"] = Bytes(1 << 20, 101);
  const std::string raw = (t.path() / "raw.erisa").u8string(),
                    coded = (t.path() / "coded.erisa").u8string();
  ASSERT_EQ(RunTool({"create", raw, (t.path() / "src").u8string() + "/"}).status, 0);
  ASSERT_EQ(
      RunTool({"create", "--encode", "erisa_code", coded, (t.path() / "coded").u8string() + "/"})
          .status,
      0);
  const fs::path out = t.path() / "out";
  auto previous = [&] {
    fs::remove_all(out);
    for (const auto& [name, data] : fresh) WriteText(out / name, "previous " + name);
  };

  std::mt19937 rng(std::random_device{}());
  int interrupted = 0;
  for (const std::string& archive : {raw, coded, raw, coded, raw, coded}) {
    previous();
    // How long a whole run takes, then a run killed somewhere inside that time.
    auto start = std::chrono::steady_clock::now();
    Child whole = Spawn({"extract", archive, "-C", out.u8string()}, -1, t.path() / "x.err");
    ASSERT_GT(whole.pid, 0);
    ASSERT_EQ(ExitStatus(whole.pid), 0) << whole.err();
    auto took = std::chrono::steady_clock::now() - start;
    previous();
    Child child = Spawn({"extract", archive, "-C", out.u8string()}, -1, t.path() / "x.err");
    ASSERT_GT(child.pid, 0);
    std::this_thread::sleep_for(took * std::uniform_real_distribution<double>(0.1, 0.9)(rng));
    ::kill(child.pid, SIGKILL);
    if (ExitStatus(child.pid) == 128 + SIGKILL) ++interrupted;
    int parts = 0;
    for (const auto& name : Names(out)) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
        ++parts;
        continue;
      }
      ASSERT_TRUE(fresh.count(name)) << name;
      std::string got = ReadText(out / name);
      EXPECT_TRUE(got == "previous " + name || got == fresh[name])
          << name << ": " << got.size() << " bytes";
    }
    EXPECT_LE(parts, 1);  // the one being written when the kill came
  }
  EXPECT_GT(interrupted, 0);
}

// A small file system of its own, mounted for the test (needs root; skipped without).
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::size_t bytes)
      : m_path(at), m_size("size=" + std::to_string(bytes)) {
    fs::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, m_size.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  bool makeReadOnly() {
    return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, m_size.c_str()) == 0;
  }

 private:
  fs::path m_path;
  std::string m_size;
  bool m_mounted = false;
};

// A full disk and a read-only one: the run fails with the system's reason, the previous
// files stay as they were, and no temporary file is left.
TEST(ErisaFiles, FullAndReadOnlyDisksAreNamedAndKeepThePreviousFiles) {
  ScratchFolder t;
  WriteText(t.path() / "src" / "big.bin", Bytes(1 << 20, 7));
  WriteText(t.path() / "src" / "small.txt", "small");
  const std::string src = (t.path() / "src").u8string() + "/";
  const std::string raw = (t.path() / "raw.erisa").u8string(),
                    coded = (t.path() / "coded.erisa").u8string();
  ASSERT_EQ(RunTool({"create", raw, src}).status, 0);
  ASSERT_EQ(RunTool({"create", "--encode", "erisa_code", coded, src}).status, 0);

  const fs::path disk = t.path() / "disk";
  SmallDisk small(disk, 256 << 10);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root?)";
  const std::vector<std::string> before = {"a.erisa", "big.bin", "small.txt"};
  WriteText(disk / "big.bin", "previous big");
  WriteText(disk / "small.txt", "previous small");
  WriteText(t.path() / "tiny" / "x", "x");
  ASSERT_EQ(RunTool({"create", (disk / "a.erisa").u8string(), (t.path() / "tiny").u8string() + "/"})
                .status,
            0);
  const std::string previousArchive = ReadText(disk / "a.erisa");

  for (const std::string& archive : {raw, coded}) {
    SCOPED_TRACE(archive);
    Result x = RunTool({"extract", archive, "-C", disk.u8string()});
    EXPECT_EQ(x.status, 1);
    EXPECT_TRUE(Contains(x.err, "entry 'big.bin': writing '" + (disk / "big.bin").u8string()))
        << x.err;
    EXPECT_TRUE(Contains(x.err, "failed: No space left on device\n")) << x.err;
    EXPECT_EQ(ReadText(disk / "big.bin"), "previous big");
    EXPECT_EQ(ReadText(disk / "small.txt"), "small");
    EXPECT_EQ(Names(disk), before);
    WriteText(disk / "small.txt", "previous small");
  }
  Result c = RunTool({"create", (disk / "a.erisa").u8string(), src});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(Contains(c.err, ": No space left on device (library: ")) << c.err;
  EXPECT_EQ(ReadText(disk / "a.erisa"), previousArchive);
  EXPECT_EQ(Names(disk), before);

  ASSERT_TRUE(small.makeReadOnly());
  Result r = RunTool({"extract", raw, "-C", disk.u8string(), "small.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      Contains(r.err, "entry 'small.txt': cannot create '" + (disk / "small.txt").u8string()))
      << r.err;
  EXPECT_TRUE(Contains(r.err, ": Read-only file system\n")) << r.err;
  EXPECT_EQ(ReadText(disk / "small.txt"), "previous small");
  Result rc = RunTool({"create", (disk / "a.erisa").u8string(), src});
  EXPECT_EQ(rc.status, 1);
  EXPECT_TRUE(Contains(rc.err, ": Read-only file system\n")) << rc.err;
  EXPECT_EQ(ReadText(disk / "a.erisa"), previousArchive);
}

// Without root, a read-only file in a writable folder is not replaced either.
TEST(ErisaFiles, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may replace any file";
  ScratchFolder t;
  WriteText(t.path() / "src" / "f.txt", "new");
  ASSERT_EQ(
      RunTool({"create", (t.path() / "a.erisa").u8string(), (t.path() / "src").u8string() + "/"})
          .status,
      0);
  WriteText(t.path() / "out" / "f.txt", "previous");
  fs::permissions(t.path() / "out" / "f.txt", fs::perms::owner_read);
  Result x =
      RunTool({"extract", (t.path() / "a.erisa").u8string(), "-C", (t.path() / "out").u8string()});
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(Contains(x.err, ": Permission denied\n")) << x.err;
  EXPECT_EQ(ReadText(t.path() / "out" / "f.txt"), "previous");
  EXPECT_EQ(Names(t.path() / "out"), std::vector<std::string>{"f.txt"});
}

#endif

}  // namespace
