// A file that replaces another whole: made beside its target, moved over it in one step,
// and removed instead when anything fails.
#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/system_error.h"
#include "support/scratch_folder.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// True only when the whole size was written, so a short write counts as failure. The size is cast
// to 32 bits, so data must stay below 4 GiB.
bool WriteAll(const platform::ReplacementFile& file, const std::string& data) {
  return platform::FileWrite(file.Handle(), data.data(), static_cast<std::uint32_t>(data.size())) ==
         data.size();
}

TEST(ReplacementFile, ReplacesTheTargetWholeOrMakesItAndLeavesNothingBeside) {
  for (bool durable : {true, false}) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(durable ? "durable" : "as written") +
                   (existing ? ", over a file" : ", a new file"));
      ScratchFolder t("replacement_");
      // Longer than the new bytes, so a target overwritten in place would show a leftover tail.
      if (existing) t.Write("a.dat", "the old bytes, longer than the new");
      platform::ReplacementFile file;
      ASSERT_TRUE(file.Create(t("a.dat"), ".part"));
      EXPECT_EQ(file.TargetPath(), t("a.dat"));
      // Beside the target, under its name, a random part and the suffix.
      const fs::path temporary = file.TemporaryPath();
      EXPECT_EQ(temporary.parent_path(), fs::path(t("a.dat")).parent_path());
      const std::string name = temporary.filename().string();
      EXPECT_EQ(name.rfind("a.dat.", 0), 0u) << name;
      // The random part is 16 characters: 6 for "a.dat.", 16, and 5 for ".part" make 27.
      EXPECT_EQ(name.size(), std::string("a.dat.").size() + 16 + std::string(".part").size());
      EXPECT_TRUE(fs::exists(temporary));
      ASSERT_TRUE(WriteAll(file, "new"));
      // Until Commit, a reader of the target still finds the old bytes.
      if (existing) {
        EXPECT_EQ(t.Read("a.dat"), "the old bytes, longer than the new");
      }
      ASSERT_TRUE(file.Commit(durable)) << platform::LastSystemError();
      // Tree lists the whole folder, so a single entry also proves that the temporary name is gone
      // while file is still alive.
      EXPECT_EQ(t.Tree(""), (std::map<std::string, std::string>{{"a.dat", "new"}}));
    }
  }
}

TEST(ReplacementFile, DiscardedOrAbandonedLeavesTheTargetAsItWas) {
  ScratchFolder t("replacement_");
  t.Write("a.dat", "old");
  {
    platform::ReplacementFile file;
    ASSERT_TRUE(file.Create(t("a.dat")));
    ASSERT_TRUE(WriteAll(file, "new"));
  }  // never committed
  EXPECT_EQ(t.Tree(""), (std::map<std::string, std::string>{{"a.dat", "old"}}));
  platform::ReplacementFile file;
  ASSERT_TRUE(file.Create(t("a.dat")));
  file.Discard();
  // After Discard there is nothing left to move, so Commit reports failure and the target stays.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(t.Tree(""), (std::map<std::string, std::string>{{"a.dat", "old"}}));
}

TEST(ReplacementFile, KeptStaysUnderItsTemporaryName) {
  ScratchFolder t("replacement_");
  std::string kept;
  {
    platform::ReplacementFile file;
    ASSERT_TRUE(file.Create(t("spool"), ".scratch"));
    // Copied out because the object is gone when the name is checked.
    kept = file.TemporaryPath();
    ASSERT_TRUE(WriteAll(file, "held"));
    // Without Keep the destructor would remove the temporary, as it does for an abandoned file.
    file.Keep();
  }
  EXPECT_FALSE(fs::exists(t("spool")));
  EXPECT_EQ(t.Read(fs::path(kept).filename().string()), "held");
}

TEST(ReplacementFile, FailuresReplaceNothingAndRemoveTheTemporary) {
  ScratchFolder t("replacement_");
  t.Write("a.dat", "old");
  fs::create_directories(t("folder"));
  // Nowhere to make it.
  {
    platform::ReplacementFile file;
    EXPECT_FALSE(file.Create(t("missing/a.dat")));
    EXPECT_NE(platform::LastSystemError(), 0);
    // A failed Create leaves no open handle behind.
    EXPECT_EQ(file.Handle(), platform::kInvalidFile);
  }
  // A folder at the target; a refused move; a refused flush.
  const struct {
    const char* target;
    platform::FileOperation fault;  // kCount: none
  } cases[] = {
      {"folder", platform::FileOperation::kCount},
      {"a.dat", platform::FileOperation::kMove},
      {"a.dat", platform::FileOperation::kFlush},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(static_cast<int>(c.fault)));
    platform::ReplacementFile file;
    ASSERT_TRUE(file.Create(t(c.target)));
    ASSERT_TRUE(WriteAll(file, "new"));
    // Set only after Create and WriteAll have succeeded, so that Commit is the call that meets the
    // fault. The folder case needs none, as a file cannot be moved over a folder.
    if (c.fault != platform::FileOperation::kCount) platform::FailFileOperation(c.fault, 1, 5);
    // Commit without an argument must flush, or the kFlush case would succeed.
    EXPECT_FALSE(file.Commit());
    // Both are reset whichever was set, so that no fault carries over into the next case.
    platform::FailFileOperation(platform::FileOperation::kMove, 0, 0);
    platform::FailFileOperation(platform::FileOperation::kFlush, 0, 0);
    // The object is still alive here, so the failed Commit itself removed the temporary, not the
    // destructor.
    EXPECT_EQ(t.Tree(""), (std::map<std::string, std::string>{{"a.dat", "old"}, {"folder", "/"}}));
  }
}

TEST(ReplacementFile, UnlinkedLivesOnWhileOpenAndLeavesNothing) {
  ScratchFolder t("replacement_");
  {
    platform::ReplacementFile file;
    // The third argument takes the place of the dot between the target's name and the random part.
    ASSERT_TRUE(file.Create(t(".scratch"), ".spool", "-"));
    const std::string name = fs::path(file.TemporaryPath()).filename().string();
    EXPECT_EQ(name.rfind(".scratch-", 0), 0u) << name;
    ASSERT_TRUE(WriteAll(file, "bytes"));
#ifdef _WIN32
    EXPECT_FALSE(file.Unlink());  // an open file keeps its name here
    EXPECT_TRUE(fs::exists(file.TemporaryPath()));
#else
    EXPECT_TRUE(file.Unlink());
    EXPECT_FALSE(fs::exists(file.TemporaryPath()));
#endif
    std::uint64_t at = 0;
    // Writing left the position after the fifth byte; reading back has to start from 0 again.
    ASSERT_TRUE(platform::FileSeek(file.Handle(), 0, 0, &at));
    char back[5] = {};
    EXPECT_EQ(platform::FileRead(file.Handle(), back, 5), 5u);
    EXPECT_EQ(std::string(back, 5), "bytes");
  }
  // Where Unlink was refused, the end of the scope removes the file; elsewhere its name was
  // already gone.
  EXPECT_TRUE(t.Tree("").empty());
}

#ifndef _WIN32
TEST(ReplacementFile, KeepsTheTargetsPermissionsAndReplacesALinkNotWhatItPointsTo) {
  ScratchFolder t("replacement_");
  t.Write("script.sh", "old");
  // A newly made data file has no execute bits, so finding 0751 again means the mode was taken
  // from the old target.
  ASSERT_EQ(::chmod(t("script.sh").c_str(), 0751), 0);
  t.Write("victim.txt", "keep");
  fs::create_symlink(t("victim.txt"), t("link"));
  for (const char* target : {"script.sh", "link"}) {
    platform::ReplacementFile file;
    ASSERT_TRUE(file.Create(t(target)));
    ASSERT_TRUE(WriteAll(file, "new"));
    ASSERT_TRUE(file.Commit());
  }
  struct stat st;
  ASSERT_EQ(::stat(t("script.sh").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The move replaces the link's own entry in the folder. Writing through the link would have
  // changed victim.txt instead.
  EXPECT_FALSE(fs::is_symlink(t("link")));
  EXPECT_EQ(t.Read("link"), "new");
  EXPECT_EQ(t.Read("victim.txt"), "keep");
}

TEST(ReplacementFile, ReadOnlyTargetIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may replace any file";
  ScratchFolder t("replacement_");
  t.Write("a.dat", "old");
  ASSERT_EQ(::chmod(t("a.dat").c_str(), 0444), 0);
  platform::ReplacementFile file;
  ASSERT_TRUE(file.Create(t("a.dat")));
  ASSERT_TRUE(WriteAll(file, "new"));
  // A POSIX rename asks for write permission on the folder, not on the file it replaces, so the
  // refusal has to come from Commit's own look at the target.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(t.Tree(""), (std::map<std::string, std::string>{{"a.dat", "old"}}));
}
#endif

}  // namespace
