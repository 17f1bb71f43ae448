#include "archive/archive_walk.h"

namespace {

// The smallest entry a directory record stores: its fixed fields and two length words.
constexpr std::uint64_t kMinEntryBytes = 40;

// One folder being walked: its own copy of the listing, so that entering and leaving
// folders below never disturbs it, and how far the walk has come in it. Levels are kept
// on a chain of their own rather than on the call stack, which the caller's limit alone
// then bounds.
class WalkLevel : public ESLObject {
 public:
  ERISAArchive::EDirectory list;
  EString folder;  // the path of this folder's entries: "" or "sub\"
  EString path;    // this folder's own path: "sub"; empty for the start
  const ERISAArchive::EFileInfo* info = nullptr;  // its entry in the parent's listing
  std::uint32_t index = 0;                        // and that entry's index there
  std::uint32_t next = 0;
  int depth = 0;
  WalkLevel* parent = nullptr;
};

}  // namespace

EWalkStep EArchiveVisitor::OnListing(const ERISAArchive::EDirectory&, const EString&, int) {
  return EWalkStep::kContinue;
}
EWalkStep EArchiveVisitor::OnFile(const EArchiveWalkEntry&) { return EWalkStep::kContinue; }
EWalkStep EArchiveVisitor::OnEnterFolder(const EArchiveWalkEntry&) { return EWalkStep::kContinue; }
void EArchiveVisitor::OnLeaveFolder(const EArchiveWalkEntry&) {}
EWalkStep EArchiveVisitor::OnUnreadableFolder(const EArchiveWalkEntry&) { return EWalkStep::kStop; }
EWalkStep EArchiveVisitor::OnTooDeep(const EArchiveWalkEntry&) { return EWalkStep::kStop; }
void EArchiveVisitor::OnSharedRecords(const EString&, int) {}

bool ERISAArchive::WalkDirectory(EArchiveVisitor& visitor, int maxDepth) {
  bool stopped = false;
  // Every entry a sound archive holds lies in one directory record and takes at least
  // kMinEntryBytes there, so a walk that lists each directory once meets at most this many.
  // More means directories reached twice (records shared by folders, which can nest into
  // a tree exponentially larger than the file): the walk ends at the first listing past it.
  const std::uint64_t budget = (m_pFile ? m_pFile->GetLargeLength() : 0) / kMinEntryBytes + 1;
  std::uint64_t listed = 0;
  auto list = [&](WalkLevel* level) {
    GetFileEntries(level->list);
    EWalkStep step = visitor.OnListing(level->list, level->folder, level->depth);
    if (step == EWalkStep::kStop) stopped = true;
    if (step == EWalkStep::kSkip) level->next = level->list.GetEntryCount();
    if (stopped) return;
    for (std::uint32_t i = 0; i < level->list.GetEntryCount(); ++i) {
      const EFileName* item = level->list.GetEntryAt(i);
      if (item && item->GetFileInfo()) ++listed;
    }
    if (listed > budget) {
      visitor.OnSharedRecords(level->folder, level->depth);
      stopped = true;
    }
  };
  WalkLevel* level = new WalkLevel;
  if (!level) return false;  // no memory for even the start: nothing was walked
  list(level);
  while (level) {
    if (stopped || level->next >= level->list.GetEntryCount()) {
      WalkLevel* done = level;
      level = done->parent;
      if (level) {
        AscendDirectory();
        visitor.OnLeaveFolder(EArchiveWalkEntry{*done->info, done->info->ptrFileName, level->folder,
                                                done->path, level->depth, done->index});
      }
      delete done;
      continue;
    }
    const std::uint32_t index = level->next++;
    const EFileName* item = level->list.GetEntryAt(index);
    const EFileInfo* info = item ? item->GetFileInfo() : nullptr;
    if (!info || !info->ptrFileName) continue;
    const char* name = info->ptrFileName;
    const EString path = level->folder + name;
    const EArchiveWalkEntry entry{*info, name, level->folder, path, level->depth, index};
    if (!(info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
      if (visitor.OnFile(entry) == EWalkStep::kStop) stopped = true;
      continue;
    }
    EWalkStep step = visitor.OnEnterFolder(entry);
    if (step != EWalkStep::kContinue) {
      stopped = step == EWalkStep::kStop;
      continue;
    }
    const EDirectory* parentLevel = m_pCurDir;
    const ERecordInfo* parentRecord = m_pRecord;
    if (DescendDirectory(name, nullptr) != 0) {
      // A directory that cannot be read may leave an empty level current, its entry's
      // record entered, or both: the parent is made current again, level and record.
      if (m_pCurDir && m_pCurDir != parentLevel) {
        EDirectory* empty = m_pCurDir;
        m_pCurDir = empty->m_pParent;
        delete empty;
      }
      while (m_pRecord && m_pRecord != parentRecord) EMCFile::AscendRecord();
      if (visitor.OnUnreadableFolder(entry) == EWalkStep::kStop) stopped = true;
      continue;
    }
    if (level->depth >= maxDepth) {
      AscendDirectory();
      if (visitor.OnTooDeep(entry) == EWalkStep::kStop) stopped = true;
      continue;
    }
    WalkLevel* inner = new WalkLevel;
    if (!inner) {
      // No memory to walk the folder: to the caller it could not be entered.
      AscendDirectory();
      if (visitor.OnUnreadableFolder(entry) == EWalkStep::kStop) stopped = true;
      continue;
    }
    inner->folder = path;
    inner->folder += '\\';
    inner->path = path;
    inner->info = info;
    inner->index = index;
    inner->depth = level->depth + 1;
    inner->parent = level;
    level = inner;
    list(level);
  }
  return !stopped;
}
