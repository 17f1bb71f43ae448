// Reading side shared by list, extract and verify: an archive, or the archive embedded in a
// patcher's image, opened from a host path (and reopened after a failure left it
// unusable), and the whole directory tree gathered into memory before any entry is read.
// Failures say why: the archive's own error and, for the file, the system's reason.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "io/exe_image_file.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/support/progress.h"

namespace erisa {

using ArchivePath = std::vector<std::string>;  // code page 932 names from the root

class ArchiveReader {
 public:
  explicit ArchiveReader(std::filesystem::path path);
  ~ArchiveReader();

  // false with a reason (including the library's text) when it cannot be opened.
  bool Open(std::string& why);
  // Makes the folder at `folder` current, from wherever the archive stands.
  bool GoTo(const ArchivePath& folder, std::string& why);
  // Opens the archive afresh and goes to `folder`: after a failed step the archive's
  // records and levels may no longer agree, and only a fresh start is safe.
  bool ReopenAt(const ArchivePath& folder, std::string& why);
  // A walk over Archive() (ERISAArchive::WalkDirectory) has moved it to `folder`.
  void Walked(const ArchivePath& folder) { m_current = folder; }

  ERISAArchive& Archive() { return *m_archive; }
  // The host file under the archive (a patcher's image included): its handle, and the
  // system's reason when a transfer failed, or "".
  HostFile& File() { return *m_file; }
  std::string FileReason() const;
  std::uint64_t Size() const { return m_size; }
  const std::filesystem::path& Path() const { return m_path; }
  // The file is a Windows program (opened as a patcher, or failing as one).
  bool IsImage() const { return m_image != nullptr; }
  // The error the archive kept when the last ReadEntry through this reader failed (code
  // page 932; "" when it kept none or the read succeeded), kept across the fresh start.
  const std::string& FailureText() const { return m_failureText; }
  void SetFailureText(const char* text) { m_failureText = text ? text : ""; }

 private:
  std::filesystem::path m_path;
  std::unique_ptr<HostFile> m_file;
  std::unique_ptr<EXEImageFileObject> m_image;  // when the file is a patcher
  std::unique_ptr<ERISAArchive> m_archive;
  ArchivePath m_current;
  std::uint64_t m_size = 0;
  std::string m_failureText;
};

struct TreeEntry {
  std::string name;  // code page 932
  ERISAArchive::EFileInfo info;
  bool folder = false;
  std::vector<TreeEntry> children;
  std::string error;  // why a folder could not be read, or empty
};

// Reads every directory of the archive, depth first in each directory's own order.
// Folders that cannot be entered are kept with their error and the walk goes on. A
// tree larger than the archive could hold (folders sharing records) or deeper than
// kMaxDepth stops the walk: returns false with the reason.
constexpr std::size_t kMaxDepth = 1024;
bool CollectTree(ArchiveReader& reader, std::vector<TreeEntry>& root, std::string& why);

// Opens the reader's archive and gathers its tree; on failure reports
// "erisa COMMAND: 'SHOWN': reason" on `err` and returns false.
bool OpenTree(ArchiveReader& reader, std::vector<TreeEntry>& root, std::ostream& err,
              const char* command, const std::string& shown);

// Reads the file entry `entry` of the folder `folder` to its end, handing its bytes to
// `sink` in blocks of up to 65,536 bytes, and closes it (which checks an encoded
// entry's checksum). With `copy`, a raw entry's bytes do not pass through memory: `copy`
// gets the archive file's handle and each piece's offset in it, for platform::FileCopyRange.
// false with the reason; the reader is then reopened at `folder`.
using EntrySink = std::function<bool(const char* bytes, std::uint32_t count, std::string& why)>;
using RawCopy = std::function<bool(platform::FileHandle archive, std::uint64_t offset,
                                   std::uint64_t count, std::string& why)>;
// How many bytes a file entry takes in the archive: the body of its record (for an encoded
// entry its code and checksum). false for a folder or when the record cannot be read.
bool StoredLength(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
                  std::uint64_t& length);

bool ReadEntry(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
               const char* password, const EntrySink& sink, Progress& progress, std::string& why,
               const RawCopy& copy = nullptr);

}  // namespace erisa
