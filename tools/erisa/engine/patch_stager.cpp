/*
 * Decodes the entries a patch needs on a pool of threads and hands the outcomes back one file at a
 * time. Start matches the requested files to entries of the archive's tree and gives the matches
 * to an EntryDecoders, whose threads write into the named temporaries or, for a check, into
 * spools. Finish then waits for one file's job and turns its outcome into a PatchFailure or the
 * decoded bytes. The jobs read the file list and entry index while running, so both stay unchanged
 * until Stop has ended the decoders.
 */
#include "tools/erisa/engine/patch_stager.h"

#include "core/processor.h"
#include "patch/host_names.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "tools/erisa/engine/host_file.h"

namespace erisa {

namespace {

// Sets all five fields, so a PatchFailure that is used again keeps nothing from an earlier
// problem.
void SetFailure(PatchFailure& f, EPatchProblem problem, const char* path, int systemError) {
  f.problem = problem;
  f.path = path;
  f.other = EString();
  f.systemError = systemError;
  f.libraryError = EString();
}

}  // namespace

// A staged file whose writes stop once a stop is requested.
class StagedFile : public HostFile {
 public:
  explicit StagedFile(bool (*stopRequested)()) : m_stopRequested(stopRequested) {}
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    if (m_stopRequested && m_stopRequested()) return 0;
    return HostFile::Write(buffer, bytes);
  }

 private:
  // Null means no stop is ever asked for. Job threads call it, possibly several at once.
  bool (*m_stopRequested)();
};

ParallelStager::ParallelStager(const ParallelSettings& settings, std::filesystem::path patcher,
                               std::string spoolFolder, bool (*stopRequested)())
    : m_stopRequested(stopRequested),
      m_settings(settings),
      m_patcher(std::move(patcher)),
      m_spoolFolder(std::move(spoolFolder)) {}

ParallelStager::~ParallelStager() { Stop(); }

// The tree entry of `entry` ("sub\a.txt"), with the folder holding it.
const TreeEntry* ParallelStager::Find(const std::string& entry, ArchivePath& folder) const {
  std::string root;
  std::vector<std::string> parts;
  host_names::SplitPath(entry, &root, &parts);
  const std::vector<TreeEntry>* level = &m_tree;
  folder.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const TreeEntry* found = nullptr;
    for (const TreeEntry& e : *level) {
      if (e.name == parts[i]) {
        found = &e;
        break;
      }
    }
    // A part before the last must be a folder and the last a file: for "sub\a.txt", i = 0 needs a
    // folder "sub" and i = 1 a file "a.txt". A name of the wrong kind counts as absent.
    if (!found || found->folder != (i + 1 < parts.size())) return nullptr;
    if (i + 1 == parts.size()) return found;
    folder.push_back(found->name);
    level = &found->children;
  }
  return nullptr;
}

// The destination keeps a reference to `drives`, so the caller's map must live until the jobs are
// done.
void ParallelStager::Start(const std::vector<File>& files, const platform::DriveMap& drives) {
  // Earlier jobs must end first: they hold pointers into m_tree and read the members replaced
  // below.
  Stop();
  m_files = files;
  m_entries.assign(files.size(), nullptr);
  // Sized before any job starts, so each job can fill its own slot without a lock or a
  // reallocation.
  m_made.assign(files.size(), PatchFailure());
  m_indexOf.clear();
  m_tree.clear();
  ArchiveReader reader(m_patcher);
  std::string why;
  // A patch whose tree cannot be read gives every file as unreadable, as the procedure's
  // own reads would find it.
  if (!reader.Open(why) || !CollectTree(reader, m_tree, why)) return;
  std::vector<EntryDecoders::Entry> plan;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ArchivePath folder;
    const TreeEntry* e = Find(files[i].entry, folder);
    // A missing or repeated entry keeps a null slot and is not planned. With files a, b, c and b
    // missing, the plan is a, c, while m_indexOf gives 0 and 2, the positions in `files`.
    if (!e || m_indexOf.count(e)) continue;
    m_entries[i] = e;
    m_indexOf[e] = i;
    plan.push_back({folder, e});
  }
  // The first file decides for the whole list, so either all files name a temporary or none does.
  const bool checking = !files.empty() && !files[0].temporary;
  EntryDecoders::Destination destination;
  EntryDecoders::Seal seal;
  if (!checking) {
    // The temporary made where nothing exists, as the procedure makes it.
    destination = [this, &drives](const EntryDecoders::Entry& e,
                                  std::string& why) -> std::unique_ptr<ESLFileObject> {
      const std::size_t i = m_indexOf.at(e.entry);
      const File& f = m_files[i];
      platform::FileHandle out = platform::FileOpen(f.temporary, platform::kFileAccessWrite, 0,
                                                    platform::FileCreation::kCreateNew, drives);
      if (out == platform::kInvalidFile) {
        SetFailure(m_made[i], EPatchProblem::CannotCreate, f.temporary,
                   platform::LastSystemError());
        why = "cannot create the staged file";
        return nullptr;
      }
      std::unique_ptr<HostFile> file(new StagedFile(m_stopRequested));
      file->Adopt(out);
      if (f.model && !platform::FileTakeMode(out, f.model, drives)) {
        SetFailure(m_made[i], EPatchProblem::CannotWrite, f.temporary, platform::LastSystemError());
        why = "cannot give the staged file its permissions";
        return nullptr;
      }
      return file;
    };
    // Written through on the job's thread, then closed.
    seal = [this](const EntryDecoders::Entry& e, ESLFileObject& bytes, std::string& why) {
      const std::size_t i = m_indexOf.at(e.entry);
      // The cast holds because the seal is set only together with the destination above, which
      // makes nothing but StagedFile objects.
      HostFile& file = static_cast<HostFile&>(bytes);
      bool ok = !m_files[i].flush || platform::FileFlush(file.Handle());
      if (!ok) {
        SetFailure(m_made[i], EPatchProblem::CannotFlush, m_files[i].temporary,
                   platform::LastSystemError());
        why = "cannot write the staged file through";
      }
      file.Close();
      return ok;
    };
  }
  m_decoders.reset(new EntryDecoders(m_settings, m_patcher, nullptr, std::move(plan), true,
                                     m_spoolFolder, std::move(destination), std::move(seal)));
}

bool ParallelStager::Finish(std::size_t index, PatchFailure& failure, ESLFileObject** decoded) {
  // Ends the life of the object the previous call handed out through `decoded`.
  m_current.reset();
  if (decoded) *decoded = nullptr;
  const File& f = m_files.at(index);
  const TreeEntry* entry = m_entries[index];
  std::unique_ptr<ESLFileObject> bytes;
  std::string why;
  std::string libraryError;
  if (!entry || !m_decoders || !m_decoders->Take(*entry, bytes, why, &libraryError)) {
    HostFile* file = dynamic_cast<HostFile*>(bytes.get());
    // The job's own record comes first, since it names the exact step that failed; Take has waited
    // for the job, so the slot is final.
    if (m_made[index].problem != EPatchProblem::None) {
      failure = m_made[index];
    } else if (file && file->Failed()) {
      // The error comes from the file object because the write failed on another thread, whose
      // last system error is not visible here.
      SetFailure(failure, EPatchProblem::CannotWrite, f.temporary, file->SystemError());
    } else {
      SetFailure(failure, EPatchProblem::Unreadable, f.entry, 0);
      // The archive's own account, as when the procedure reads the entry itself.
      failure.libraryError = libraryError.c_str();
    }
    return false;
  }
  m_current = std::move(bytes);
  // Only lent: the stager keeps ownership until the next Finish, Start or Stop.
  if (decoded) *decoded = m_current.get();
  return true;
}

void ParallelStager::Stop() {
  m_current.reset();  // a spool gives its memory back to the decoders' budget
  m_decoders.reset();
}

}  // namespace erisa
