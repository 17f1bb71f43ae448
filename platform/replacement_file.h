// A file that replaces another whole: written beside its target under a name no one can
// guess, then moved over the target in one step, so that readers see the old file or the
// new one and a failure leaves the old one as it was. Also the way to make a scratch file
// beside another (never committed: removed when the object goes).
#pragma once
#include <string>

#include "platform/file.h"

namespace platform {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  // Removes the temporary file unless it was committed or kept.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the folder of `utf8Target` (a host path, as FileOpenHostPath takes it) and makes
  // in it, from that folder handle, the file NAME + `mark` + RANDOM + `suffix` (NAME: the
  // target's name; RANDOM: 16 digits of RandomName), created exclusively, never through a link
  // (POSIX: openat with O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW, the folder held
  // open meanwhile). False, with LastSystemError telling why, when it cannot.
  bool Create(const std::string& utf8Target, const std::string& suffix = ".part",
              const std::string& mark = ".");
  FileHandle Handle() const { return m_file; }
  // The temporary file's host path (UTF-8; after a failed Create, the name it tried), and
  // the target's.
  const std::string& TemporaryPath() const { return m_temporary; }
  const std::string& TargetPath() const { return m_target; }

  // Closes the file and moves it over the target in the folder it was made in: a file at
  // the target keeps its permission bits in the new one (POSIX); a link there is replaced,
  // not followed. With `durable`, the file's data is written through to the disk first
  // and the folder's entries after (POSIX: fsync of the file, renameat, fsync of the
  // folder; Windows: FlushFileBuffers and MOVEFILE_WRITE_THROUGH). False with the target
  // unchanged when the target is read-only or a folder, or a step up to the move fails;
  // the temporary is then removed. False too when the folder's flush fails after the move
  // (the new file is then in place).
  bool Commit(bool durable = true);
  // Closes the file before Commit, for what must be done to it by name (its time stamps);
  // a durable Commit then flushes only the folder.
  void Close();
  // Closes the file and leaves it where it is, under its temporary name.
  void Keep();
  // Removes the temporary file's name now and keeps the file open, so that nothing is left
  // behind however the program ends (POSIX). False where an open file keeps its name
  // (Windows): the name then goes with the object.
  bool Unlink();
  // Closes and removes the temporary file now.
  void Discard();

 private:
  FileHandle m_file = kInvalidFile;
  FileHandle m_folder = kInvalidFile;  // the folder both names are in
  std::string m_target, m_temporary;
  std::string m_targetName, m_temporaryName;  // their last components
  bool m_made = false;  // the temporary file exists and is this object's to remove
};

}  // namespace platform
