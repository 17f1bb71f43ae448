/*
 * Checks WalkDirectory against trees encoded by hand. DirectoryBody turns a Node tree into nested
 * records and ArchiveOf puts the container header in front; Recorder logs the visitor calls as
 * strings, which are compared with a complete expected list. The archive's current directory is
 * shared state that the walk changes on its way down, so the tests take its pointer before a walk
 * and compare it afterwards. Damaged folders, depth limits and shared records are the cases where
 * the walk must stop or go on without losing its place.
 */
#include <gtest/gtest.h>

#include "archive/archive_walk.h"
#include "archive/erisa_archive.h"
#include "test_support.h"

using namespace archive_test;

namespace {

// A hand-made tree. A damaged folder's record is one of the ways a directory fails to read.
enum class Damage { kNone, kNoRecord, kNoDirEntry, kBadCount, kBadOffset };
struct Node {
  std::string name;
  bool folder = false;
  std::vector<Node> children;
  // Only meaningful for folders: DirectoryBody drops the children of a damaged one and writes the
  // broken body instead.
  Damage damage = Damage::kNone;
};
Node File(std::string name) { return Node{std::move(name)}; }
Node Folder(std::string name, std::vector<Node> children, Damage damage = Damage::kNone) {
  return Node{std::move(name), true, std::move(children), damage};
}

// A directory's record body: its "DirEntry" record, then one "filedata" record per entry.
Bytes DirectoryBody(const std::vector<Node>& nodes) {
  // Bodies are built first, depth first, because a record's offset depends on the sizes of the
  // directory and of the records before it. The specs get their offsets in the second loop.
  std::vector<EntrySpec> specs;
  std::vector<Bytes> bodies;
  for (const Node& n : nodes) {
    specs.push_back({n.name, 0, n.folder ? ERISA_ATTRIBUTE_DIRECTORY : 0u});
    Bytes body;
    switch (n.damage) {
      // A file is always three bytes long, the count a later test expects to read back.
      case Damage::kNone: body = n.folder ? DirectoryBody(n.children) : Bytes(3, 'x'); break;
      // Two bytes are too few for a 16-byte record header.
      case Damage::kNoRecord: body = {'x', 'y'}; break;
      // The record itself is well formed, but its tag is not the one a directory must start with.
      case Damage::kNoDirEntry: putRecord(body, "filedata", Bytes(4, 0)); break;
      // The directory claims 1000 entries and ends right after the count.
      case Damage::kBadCount: {
        Bytes dir;
        putU32(dir, 1000);
        putRecord(body, "DirEntry", dir);
        break;
      }
      // The body stays empty; the damage is the offset set in the loop below.
      case Damage::kBadOffset: break;
    }
    // Folders keep length 0 in the directory. Their real size stands only in the record header.
    if (!n.folder) specs.back().length = body.size();
    bodies.push_back(body);
  }
  std::uint64_t at = 16 + dirEntryBody(specs).size();
  Bytes rest;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Offsets are relative to the start of this body, not to the file, so a nested body can be
    // placed anywhere unchanged. After a 3-byte file the next record lies 19 bytes further on, 16
    // for the header and 3 for the data. The bad offset, 2^30, is far past the end of these
    // archives.
    specs[i].offset = nodes[i].damage == Damage::kBadOffset ? 1u << 30 : at + rest.size();
    putRecord(rest, "filedata", bodies[i]);
  }
  Bytes out;
  putRecord(out, "DirEntry", dirEntryBody(specs));
  put(out, rest.data(), rest.size());
  return out;
}

// The root body follows the container header directly, without a "filedata" header of its own; its
// length goes into the container header.
Bytes ArchiveOf(const std::vector<Node>& root) {
  Bytes body = DirectoryBody(root);
  Bytes b = containerHeader(0x02000400, 0, body.size());
  put(b, body.data(), body.size());
  return b;
}

// Writes down every hook as "what path depth" and stops at the event named.
class Recorder : public EArchiveVisitor {
 public:
  // An empty stopAt never stops the walk, since no event is an empty string.
  explicit Recorder(std::string stopAt = "") : m_stopAt(std::move(stopAt)) {}
  std::vector<std::string> events;

  EWalkStep OnListing(const ERISAArchive::EDirectory& list, const EString& folder,
                      int depth) override {
    // The start folder has an empty path, which is why its event reads "list  0 3" with two
    // spaces.
    return Note("list " + Text(folder) + " " + std::to_string(depth) + " " +
                std::to_string(list.GetEntryCount()));
  }
  EWalkStep OnFile(const EArchiveWalkEntry& e) override { return Note("file", e); }
  EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
    // A skipped folder is not logged, so the expected list shows neither an enter nor a leave for
    // it. The default empty m_skip matches no path.
    if (Text(e.path) == m_skip) return EWalkStep::kSkip;
    return Note("enter", e);
  }
  // This hook returns nothing, so naming a "leave" event as stopAt would not stop the walk.
  void OnLeaveFolder(const EArchiveWalkEntry& e) override { Note("leave", e); }
  EWalkStep OnUnreadableFolder(const EArchiveWalkEntry& e) override {
    return Note("unreadable", e);
  }
  EWalkStep OnTooDeep(const EArchiveWalkEntry& e) override { return Note("deep", e); }
  std::string m_skip;

 private:
  static std::string Text(const EString& s) { return std::string(s, s.GetLength()); }
  EWalkStep Note(const std::string& what, const EArchiveWalkEntry& e) {
    // The folder, the name and the path agree.
    EXPECT_EQ(Text(e.folder) + e.name, Text(e.path));
    EXPECT_STREQ(e.name, e.info.ptrFileName);
    return Note(what + " " + Text(e.path) + " " + std::to_string(e.depth));
  }
  EWalkStep Note(const std::string& event) {
    // Logged before the comparison, so the event that stops the walk is the last one before the
    // leaves.
    events.push_back(event);
    return event == m_stopAt ? EWalkStep::kStop : EWalkStep::kContinue;
  }
  std::string m_stopAt;
};

const std::vector<Node> kTree = {
    File("a.txt"),
    Folder("b", {File("b1.txt"), Folder("b1c", {File("c1.txt")}), File("b2.txt")}),
    File("d.txt"),
};

// Lists whichever directory is current, in stored order; it gives the root's names only when the
// archive stands there.
std::vector<std::string> RootNames(ERISAArchive& archive) {
  ERISAArchive::EDirectory list;
  archive.GetFileEntries(list);
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) out.emplace_back(*list.GetEntryAt(i));
  return out;
}

TEST(ArchiveWalk, VisitsTheTreeInOrderAndComesBackToTheStart) {
  struct Case {
    const char* what;
    std::vector<Node> tree;
    // The greatest depth at which a folder may still be listed. With 1, "b" is listed at depth 1,
    // but "b1c" would be listed at depth 2 and is reported as too deep.
    int maxDepth;
    std::string stopAt;
    std::string skip;
    // The expected result of WalkDirectory: false only when the visitor stopped it. A skipped or
    // too deep folder still counts as complete.
    bool complete;
    std::vector<std::string> events;
  };
  // Entries of the start folder have depth 0, and a listing carries the depth of the entries it
  // holds. So "enter b" is at 0 and "list b\" at 1.
  const std::vector<std::string> whole = {
      "list  0 3",        "file a.txt 0",     "enter b 0",         "list b\\ 1 3",
      "file b\\b1.txt 1", "enter b\\b1c 1",   "list b\\b1c\\ 2 1", "file b\\b1c\\c1.txt 2",
      "leave b\\b1c 1",   "file b\\b2.txt 1", "leave b 0",         "file d.txt 0"};
  // A leave is expected only for a folder whose listing was reported. One that is too deep gets an
  // enter but no leave, while a stop inside a folder still brings the leaves of all levels above
  // it.
  const Case cases[] = {
      {"nested folders", kTree, 8, "", "", true, whole},
      {"a skipped folder",
       kTree,
       8,
       "",
       "b\\b1c",
       true,
       {"list  0 3", "file a.txt 0", "enter b 0", "list b\\ 1 3", "file b\\b1.txt 1",
        "file b\\b2.txt 1", "leave b 0", "file d.txt 0"}},
      {"stopped two levels down: each level left",
       kTree,
       8,
       "file b\\b1c\\c1.txt 2",
       "",
       false,
       {"list  0 3", "file a.txt 0", "enter b 0", "list b\\ 1 3", "file b\\b1.txt 1",
        "enter b\\b1c 1", "list b\\b1c\\ 2 1", "file b\\b1c\\c1.txt 2", "leave b\\b1c 1",
        "leave b 0"}},
      {"stopped at a listing",
       kTree,
       8,
       "list b\\ 1 3",
       "",
       false,
       {"list  0 3", "file a.txt 0", "enter b 0", "list b\\ 1 3", "leave b 0"}},
      {"depth limit: entered, not listed, the walk goes on",
       kTree,
       1,
       "",
       "",
       true,
       {"list  0 3", "file a.txt 0", "enter b 0", "list b\\ 1 3", "file b\\b1.txt 1",
        "enter b\\b1c 1", "deep b\\b1c 1", "file b\\b2.txt 1", "leave b 0", "file d.txt 0"}},
      {"depth limit stops the walk",
       kTree,
       1,
       "deep b\\b1c 1",
       "",
       false,
       {"list  0 3", "file a.txt 0", "enter b 0", "list b\\ 1 3", "file b\\b1.txt 1",
        "enter b\\b1c 1", "deep b\\b1c 1", "leave b 0"}},
      {"depth limit 0: only the start",
       kTree,
       0,
       "",
       "",
       true,
       {"list  0 3", "file a.txt 0", "enter b 0", "deep b 0", "file d.txt 0"}},
      {"empty start", {}, 8, "", "", true, {"list  0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VectorFile f(ESLFileObject::modeRead, ArchiveOf(c.tree));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f), 0);
    const ERISAArchive::EDirectory* start = archive.GetCurrentDirectory();
    const std::vector<std::string> names = RootNames(archive);
    Recorder recorder(c.stopAt);
    recorder.m_skip = c.skip;
    EXPECT_EQ(archive.WalkDirectory(recorder, c.maxDepth), c.complete);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(archive.GetCurrentDirectory(), start);
    EXPECT_EQ(RootNames(archive), names);
    // A second walk meets the same tree: nothing was left entered.
    Recorder again;
    EXPECT_TRUE(archive.WalkDirectory(again, 8));
    // The trees here are either kTree or empty, so one expected list serves every case that has
    // entries.
    if (!c.tree.empty()) {
      EXPECT_EQ(again.events, whole);
    }
  }
}

// However a folder's directory fails to read, the walk is back in its parent: the next
// sibling is entered and read, and the start is current at the end.
TEST(ArchiveWalk, AFolderThatCannotBeEnteredLeavesTheParentCurrent) {
  const Damage damages[] = {Damage::kNoRecord, Damage::kNoDirEntry, Damage::kBadCount,
                            Damage::kBadOffset};
  for (Damage damage : damages) {
    SCOPED_TRACE(static_cast<int>(damage));
    // The damaged folder sits one level down, so its parent is not the start. A walk that fell
    // back to the root after the failure would miss "good".
    const std::vector<Node> tree = {
        Folder("s", {Folder("bad", {File("lost.txt")}, damage), Folder("good", {File("g.txt")})}),
        File("z.txt")};
    VectorFile f(ESLFileObject::modeRead, ArchiveOf(tree));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f), 0);
    const ERISAArchive::EDirectory* start = archive.GetCurrentDirectory();

    Recorder recorder;
    // True although a folder could not be read, because Recorder answers kContinue to it.
    EXPECT_TRUE(archive.WalkDirectory(recorder, 8));
    const std::vector<std::string> events = {
        "list  0 2",           "enter s 0",       "list s\\ 1 2",       "enter s\\bad 1",
        "unreadable s\\bad 1", "enter s\\good 1", "list s\\good\\ 2 1", "file s\\good\\g.txt 2",
        "leave s\\good 1",     "leave s 0",       "file z.txt 0"};
    EXPECT_EQ(recorder.events, events);
    EXPECT_EQ(archive.GetCurrentDirectory(), start);

    // The default reaction stops the walk there, and every level is left all the same.
    EArchiveVisitor plain;
    EXPECT_FALSE(archive.WalkDirectory(plain, 8));
    EXPECT_EQ(archive.GetCurrentDirectory(), start);
    EXPECT_EQ(RootNames(archive), (std::vector<std::string>{"s", "z.txt"}));
    // Reading a file shows that the archive is still usable after the stopped walk, beyond having
    // the right directory pointer.
    ASSERT_EQ(archive.DescendFile("z.txt"), 0);
    Bytes bytes(8);
    EXPECT_EQ(archive.Read(bytes.data(), 8), 3u);
    archive.AscendFile();
  }
}

TEST(ArchiveWalk, PathsCountFromTheWalksStart) {
  VectorFile f(ESLFileObject::modeRead, ArchiveOf(kTree));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  // The walk starts inside "b", so paths have no "b\" prefix and depths begin at 0 again.
  ASSERT_EQ(archive.DescendDirectory("b"), 0);
  const ERISAArchive::EDirectory* start = archive.GetCurrentDirectory();
  Recorder recorder;
  EXPECT_TRUE(archive.WalkDirectory(recorder, 8));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"list  0 3", "file b1.txt 0", "enter b1c 0", "list b1c\\ 1 1",
                                      "file b1c\\c1.txt 1", "leave b1c 0", "file b2.txt 0"}));
  EXPECT_EQ(archive.GetCurrentDirectory(), start);
  // One ascent undoes the one descent made above, which shows that the walk left no extra level
  // entered.
  EXPECT_EQ(archive.AscendDirectory(), 0);
  EXPECT_EQ(RootNames(archive), (std::vector<std::string>{"a.txt", "b", "d.txt"}));
}

// Folders that share records name a tree far larger than the file (2^40 folders in a few
// KB here): the walk ends once it has listed more entries than the file could store, tells
// the visitor why, and stands at its start again.
TEST(ArchiveWalk, FoldersSharingRecordsEndTheWalk) {
  const Bytes bytes = sharedRecordsArchive(40);
  class Counter : public EArchiveVisitor {
   public:
    std::uint64_t listed = 0;
    // The depth starts at -1, so a hook that is never called cannot pass the check for a depth
    // above 0.
    int shared = 0, sharedDepth = -1;
    EWalkStep OnListing(const ERISAArchive::EDirectory& list, const EString&, int) override {
      // The total is held against the file size divided by 40, the fixed bytes of a directory
      // entry before its name. No file can store more distinct entries than that.
      listed += list.GetEntryCount();
      return EWalkStep::kContinue;
    }
    void OnSharedRecords(const EString&, int depth) override {
      ++shared;
      sharedDepth = depth;
    }
  };
  VectorFile f(ESLFileObject::modeRead, bytes);
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  const ERISAArchive::EDirectory* start = archive.GetCurrentDirectory();
  Counter counter;
  // 255 is well above the 40 levels of this tree, so the depth limit cannot be what ends the walk.
  EXPECT_FALSE(archive.WalkDirectory(counter, 255));
  EXPECT_EQ(counter.shared, 1);
  // Stopped within one listing of the file's capacity.
  EXPECT_LE(counter.listed, bytes.size() / 40 + 3);
  EXPECT_GT(counter.sharedDepth, 0);
  EXPECT_EQ(archive.GetCurrentDirectory(), start);
  EXPECT_EQ(RootNames(archive), (std::vector<std::string>{"a", "b"}));

  // A visitor that stops the walk itself is not told of a limit it never met.
  class StopAtOnce : public Counter {
    // Replaces the counting, and stops at the first listing, before the number of entries can
    // reach the limit.
    EWalkStep OnListing(const ERISAArchive::EDirectory&, const EString&, int) override {
      return EWalkStep::kStop;
    }
  } early;
  EXPECT_FALSE(archive.WalkDirectory(early, 255));
  EXPECT_EQ(early.shared, 0);
}

}  // namespace
