#include "tools/erisa/engine/archive_tree.h"

#include <algorithm>
#include <system_error>

#include "archive/archive_walk.h"
#include "patch/shared_names.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"
#include "tools/erisa/support/reasons.h"

namespace erisa {

ArchiveReader::ArchiveReader(std::filesystem::path path) : m_path(std::move(path)) {}

ArchiveReader::~ArchiveReader() {
  m_archive.reset();
  m_image.reset();
  m_file.reset();
}

bool ArchiveReader::Open(std::string& why) {
  // The archive object stays the same, so that a walk over it can go on after a reopen.
  if (m_archive) m_archive->Close();
  m_image.reset();
  m_file.reset(new HostFile);
  m_current.clear();
  std::error_code ec;
  if (std::filesystem::is_directory(m_path, ec)) {
    why = "is a folder, not an archive";
    return false;
  }
  if (!m_file->Open(m_path, false)) {
    why = "cannot open the file" + SystemReason(m_file->SystemError());
    return false;
  }
  m_size = m_file->GetLargeLength();
  ESLFileObject* source = m_file.get();
  char magic[2] = {};
  if (m_file->Read(magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z') {
    // A patcher: its archive is the named resource the patcher itself reads.
    m_image.reset(new EXEImageFileObject);
    if (const char* error = m_image->OpenPEImageFile(m_file.get())) {
      why = "not a readable patcher image (" + Printable(ToUtf8(error)) + ")";
      return false;
    }
    if (const char* error = m_image->OpenResource(shared_names::kArchiveResourceType,
                                                  shared_names::kArchiveResourceName, 0)) {
      why = "a patcher image without patch data (" + Printable(ToUtf8(error)) + ")";
      return false;
    }
    source = m_image.get();
    m_size = m_image->GetLength();
  } else {
    m_file->SeekLarge(0, ESLFileObject::FromBegin);
  }
  if (!m_archive) m_archive.reset(new ERISAArchive);
  if (m_archive->Open(source) != 0) {
    why = std::string(m_image ? "a patcher whose patch data is not a readable archive"
                              : "not a readable archive") +
          LibraryReason(*m_archive) + FileReason();
    return false;
  }
  return true;
}

std::string ArchiveReader::FileReason() const {
  if (!m_file || !m_file->Failed()) return std::string();
  return "; reading the file failed" + SystemReason(m_file->SystemError());
}

bool ArchiveReader::GoTo(const ArchivePath& folder, std::string& why) {
  std::size_t common = 0;
  while (common < m_current.size() && common < folder.size() && m_current[common] == folder[common])
    ++common;
  while (m_current.size() > common) {
    m_archive->AscendDirectory();
    m_current.pop_back();
  }
  for (std::size_t i = common; i < folder.size(); ++i) {
    m_archive->ClearError();
    if (m_archive->DescendDirectory(folder[i].c_str()) != 0) {
      why = "cannot read folder \"" +
            Printable(JoinPath(ArchivePath(folder.begin(), folder.begin() + i + 1))) + "\"" +
            LibraryReason(*m_archive) + FileReason();
      return false;
    }
    m_current.push_back(folder[i]);
  }
  return true;
}

bool ArchiveReader::ReopenAt(const ArchivePath& folder, std::string& why) {
  return Open(why) && GoTo(folder, why);
}

namespace {

const char kSharedRecords[] =
    "its folders refer to one another (more entries than the file can hold)";

// Gathers the tree. A folder that cannot be entered keeps its error, and the archive is
// opened afresh at its parent before the walk goes on.
class TreeCollector : public EArchiveVisitor {
 public:
  TreeCollector(ArchiveReader& reader, std::vector<TreeEntry>& root)
      : m_reader(reader), m_budget(reader.Size() / 40 + 1), m_levels{&root} {}
  std::string m_why;

  EWalkStep OnListing(const ERISAArchive::EDirectory& list, const EString&, int) override {
    m_reader.Walked(m_here);
    // Every stored entry takes at least 40 bytes of some directory; more entries than
    // that means directories that share records, whose tree would never end.
    for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) {
      const ERISAArchive::EFileName* element = list.GetEntryAt(i);
      if (element && element->GetFileInfo() && ++m_visited > m_budget) {
        m_why = kSharedRecords;
        return EWalkStep::kStop;
      }
    }
    return EWalkStep::kContinue;
  }
  EWalkStep OnFile(const EArchiveWalkEntry& e) override {
    Add(e, false);
    return EWalkStep::kContinue;
  }
  EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
    m_levels.push_back(&Add(e, true).children);
    m_here.push_back(e.name);
    m_reader.Archive().ClearError();
    return EWalkStep::kContinue;
  }
  void OnLeaveFolder(const EArchiveWalkEntry&) override {
    Pop();
    m_reader.Walked(m_here);
  }
  EWalkStep OnUnreadableFolder(const EArchiveWalkEntry&) override {
    // A folder past the limit is refused as too deep, whether or not it can be read.
    if (m_here.size() > kMaxDepth) return TooDeep();
    m_levels.pop_back();
    m_levels.back()->back().error = "cannot read folder \"" + Printable(JoinPath(m_here)) + "\"" +
                                    LibraryReason(m_reader.Archive()) + m_reader.FileReason();
    m_here.pop_back();
    std::string why;
    if (!m_reader.ReopenAt(m_here, why)) {
      m_why = why;
      return EWalkStep::kStop;
    }
    return EWalkStep::kContinue;
  }
  EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return TooDeep(); }
  void OnSharedRecords(const EString&, int) override {
    if (m_why.empty()) m_why = kSharedRecords;
  }

 private:
  TreeEntry& Add(const EArchiveWalkEntry& e, bool folder) {
    TreeEntry entry;
    entry.name = e.name;
    entry.info = e.info;
    entry.folder = folder;
    m_levels.back()->push_back(std::move(entry));
    return m_levels.back()->back();
  }
  void Pop() {
    m_levels.pop_back();
    m_here.pop_back();
  }
  // The folder being entered was not walked; the archive stands in its parent.
  EWalkStep TooDeep() {
    Pop();
    m_why = "its folders nest more than " + std::to_string(kMaxDepth) + " levels deep";
    return EWalkStep::kStop;
  }
  ArchiveReader& m_reader;
  std::uint64_t m_budget;
  std::uint64_t m_visited = 0;
  std::vector<std::vector<TreeEntry>*> m_levels;  // the children being filled, innermost last
  ArchivePath m_here;                             // the folder being walked
};

}  // namespace

bool OpenTree(ArchiveReader& reader, std::vector<TreeEntry>& root, std::ostream& err,
              const char* command, const std::string& shown) {
  std::string why;
  if (reader.Open(why) && CollectTree(reader, root, why)) return true;
  err << "erisa " << command << ": '" << shown << "': " << why << "\n";
  return false;
}

bool CollectTree(ArchiveReader& reader, std::vector<TreeEntry>& root, std::string& why) {
  std::string step;
  if (!reader.GoTo(ArchivePath(), step)) {
    why = step;
    return false;
  }
  TreeCollector collector(reader, root);
  if (!reader.Archive().WalkDirectory(collector, static_cast<int>(kMaxDepth))) {
    why = collector.m_why;
    return false;
  }
  return true;
}

namespace {

bool IsCipher(std::uint32_t type) {
  return type == ERISA_ENCODE_BSHF_CRYPT || type == ERISA_ENCODE_ERISA_CRYPT;
}

// Raw entries handed to `copy` this many bytes at a time, so that progress moves.
constexpr std::uint64_t kCopyPiece = 16u << 20;

}  // namespace

bool ReadEntry(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
               const char* password, const EntrySink& sink, Progress& progress, std::string& why,
               const RawCopy& copy) {
  reader.SetFailureText(nullptr);
  bool ok = reader.GoTo(folder, why);
  const std::uint32_t type = entry.info.dwEncodeType;
  // A wrong key yields wrong bytes, which the coder or the checksum then refuses.
  const std::string hint = IsCipher(type) ? "; wrong or missing password?" : "";
  if (ok) {
    ERISAArchive& archive = reader.Archive();
    archive.ClearError();
    if (archive.DescendFile(entry.name.c_str(), password, 1) != 0) {
      why = "cannot open the entry" + LibraryReason(archive) + reader.FileReason();
      ok = false;
    } else {
      const std::uint64_t total = entry.info.nBytes;
      std::uint64_t done = 0;
      if (copy && type == ERISA_ENCODE_RAW) {
        // The record's body starts where the entry's record left the file.
        const std::uint64_t start = reader.File().GetLargePosition();
        const std::uint64_t stored =
            std::min<std::uint64_t>(total, archive.EMCFile::GetLargeLength());
        while (ok && done < stored) {
          std::uint64_t piece = std::min<std::uint64_t>(kCopyPiece, stored - done);
          if (!copy(reader.File().Handle(), start + done, piece, why)) {
            ok = false;
          } else {
            done += piece;
            progress.Advance(piece);
          }
        }
      } else {
        // One block per call: pool threads end, and the Windows runtime crashed freeing
        // thread-local objects with destructors.
        std::vector<char> block(65536);
        while (ok && done < total) {
          std::uint32_t chunk =
              static_cast<std::uint32_t>(std::min<std::uint64_t>(65536, total - done));
          std::uint32_t got = archive.Read(block.data(), chunk);
          if (got && !sink(block.data(), got, why)) ok = false;
          done += got;
          progress.Advance(got);
          if (got < chunk) break;
        }
      }
      if (ok && done < total) {
        // A raw entry's record may simply be shorter; an encoded one's code may stop.
        why = (type == ERISA_ENCODE_RAW || !archive.GetErrorText() ? "the entry ends after "
                                                                   : "decoding stopped after ") +
              GroupDigits(done) + " of its " + SizeText(total) + LibraryReason(archive) +
              reader.FileReason() + hint;
        ok = false;
      }
      if (!ok) reader.SetFailureText(archive.GetErrorText());  // the first failure's
      archive.ClearError();
      int closed = archive.AscendFile();
      if (ok && closed != 0) {
        why = "its checksum does not match" + LibraryReason(archive) + reader.FileReason() + hint;
        ok = false;
      }
    }
  }
  if (!ok) {
    if (reader.FailureText().empty()) reader.SetFailureText(reader.Archive().GetErrorText());
    std::string again;
    if (!reader.ReopenAt(folder, again)) why += "; then: " + again;
  }
  return ok;
}

bool StoredLength(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
                  std::uint64_t& length) {
  std::string why;
  if (entry.folder || !reader.GoTo(folder, why)) return false;
  ERISAArchive& archive = reader.Archive();
  // The entry's record lies in the folder's own record, as the entry's offset says.
  const std::uint64_t offset = entry.info.nOffsetPos;
  bool found = false;
  if (offset <= archive.EMCFile::GetLargeLength() &&
      archive.EMCFile::SeekLarge(static_cast<std::int64_t>(offset), ESLFileObject::FromBegin) ==
          offset &&
      archive.EMCFile::DescendRecord(nullptr) == 0) {
    length = archive.EMCFile::GetLargeLength();
    found = true;
    archive.EMCFile::AscendRecord();
  }
  archive.ClearError();
  return found;
}

}  // namespace erisa
