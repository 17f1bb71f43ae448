// erisa extract: writes the archive's tree out under a folder, never outside it.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "platform/file.h"
#include "platform/replacement_file.h"
#include "platform/system_error.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/cli/standard_streams.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/progress.h"
#include "tools/erisa/support/reasons.h"
#include "tools/erisa/support/time.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

// Writes an archive's tree to a folder or to the standard output, walking the same entries twice.
// RunExtract first runs Check, which collects bad names, repeated names and the size total while
// Selection marks the requested names it meets; one collected problem ends the run before output.
// ExtractLevel then walks again with the same selection, keeps the current folder's archive path
// as a stack and hands files to ExtractFile. Both walks share the Job, which holds options,
// verified folders and counts. An entry that fails in the second walk is reported and counted, and
// the walk goes on.
struct Selection {
  std::vector<std::string> names;  // UTF-8 paths without trailing '/'
  // Runs parallel to names and must have the same length before Wants is called, which indexes it
  // without a check. RunExtract reads it after Check to find names that met no entry.
  std::vector<bool> matched;
  bool All() const { return names.empty(); }
  // The entry, or something below it, is wanted.
  bool Wants(const std::string& path, bool folder) {
    if (All()) return true;
    bool want = false;
    // The loop does not stop at the first hit, because each name needs its own mark: with the
    // names "a" and "a/b.txt", the entry "a/b.txt" has to mark both.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      // The '/' test keeps the name "data" from taking in "database/x": the character after the
      // prefix there is 'b'. Comparing the sizes first keeps path[n.size()] inside the string.
      bool inside = path == n || (path.size() > n.size() && path.compare(0, n.size(), n) == 0 &&
                                  path[n.size()] == '/');
      // A folder on the way to a name has to be entered to reach it: for "a/b/c.txt" the folders
      // "a" and "a/b" are wanted. They do not mark the name, since their presence does not show
      // that c.txt exists.
      bool above = folder && n.size() > path.size() && n.compare(0, path.size(), path) == 0 &&
                   n[path.size()] == '/';
      if (inside) matched[i] = true;
      if (inside || above) want = true;
    }
    return want;
  }
  // Everything below the path is wanted (the path itself was named or lies inside).
  bool Wholly(const std::string& path) const {
    // Unlike Wants, this leaves out folders that merely lead to a name. ExtractLevel uses it to
    // create a chosen folder even when it is empty, while a folder on the way is created once a
    // file below it is written.
    if (All()) return true;
    for (const auto& n : names) {
      if (path == n ||
          (path.size() > n.size() && path.compare(0, n.size(), n) == 0 && path[n.size()] == '/'))
        return true;
    }
    return false;
  }
};

// RunExtract initialises the first two members by position and leaves the rest to their defaults,
// so ctx and archiveShown must stay first and in this order.
struct Job {
  Context& ctx;
  std::string archiveShown;
  fs::path destination;
  std::optional<std::string> password;
  Selection selection;
  // Found by Check before writing and printed together; failures below counts what goes wrong
  // afterwards, one entry at a time.
  std::vector<std::string> problems;
  std::uint64_t totalBytes = 0;
  int failures = 0;
  std::set<std::string> readyFolders;  // UTF-8 archive paths whose folders exist
  // Filled as ExtractLevel leaves a folder and applied by RunExtract once the last file is
  // written.
  std::vector<std::pair<fs::path, std::int64_t>> folderTimes;
  // Files written so far by their name folded to lower case, to notice names that one
  // file system tells apart and another does not.
  std::map<std::string, std::vector<fs::path>> written;
  // Not owned: it points into RunExtract's unique_ptr. Null means that entries are decoded on the
  // calling thread by ReadEntry.
  EntryDecoders* ahead = nullptr;  // -j N: entries decoded on other threads
  bool toStdout = false;           // -O: files' bytes to the standard output, nothing created

  // Returns nothing, so that the void functions below can report and leave in one statement. The
  // count it raises makes the exit status a failure.
  void Report(const std::string& path, const std::string& why) {
    ctx.err << "erisa extract: '" << archiveShown << "': entry '" << Printable(path) << "': " << why
            << "\n";
    ++failures;
  }
};

// Checks every name of the tree and marks the selection; problems are collected.
void Check(Job& job, const std::vector<TreeEntry>& entries, const std::string& where) {
  // A new set for each folder, so the same name may occur in different folders. Names are compared
  // byte for byte; those that differ only in case pass here and are dealt with in ExtractFile.
  std::set<std::string> seen;
  for (const auto& e : entries) {
    std::string path = where.empty() ? ToUtf8(e.name) : where + "/" + ToUtf8(e.name);
    std::string problem = EntryNameProblem(e.name);
    if (!problem.empty()) {
      job.problems.push_back("entry '" + Printable(path) + "': " + problem + " is not allowed");
      // The walk does not go into a folder whose own name is refused.
      continue;
    }
    if (!seen.insert(e.name).second) {
      job.problems.push_back("entry '" + Printable(path) +
                             "': the folder holds two entries of this name");
      continue;
    }
    // The name tests come before this one, so a bad name among the entries of a visited folder
    // stops the run even when it was not selected. The call also sets the matched marks that
    // RunExtract reads.
    if (!job.selection.Wants(path, e.folder)) continue;
    if (!e.folder) job.totalBytes += e.info.nBytes;
    if (e.folder) Check(job, e.children, path);
  }
}

// Relies on Check having refused separators, ':' and '..' in names: appending an absolute path
// with /= would replace the base instead of extending it.
fs::path HostPath(const fs::path& base, const ArchivePath& parts) {
  fs::path p = base;
  for (const auto& part : parts) p /= fs::u8path(ToUtf8(part));
  return p;
}

// Makes sure the folders of `parts` exist under the destination as real folders: a link
// in their place could lead outside it.
bool PrepareFolders(Job& job, const ArchivePath& parts, std::string& why) {
  fs::path p = job.destination;
  std::string key;
  for (const auto& part : parts) {
    p /= fs::u8path(ToUtf8(part));
    // Keys begin with '/', as in "/a/b", and take the names as the archive holds them.
    // ExtractLevel must build the same form, or its lookup misses.
    key += "/" + part;
    if (job.readyFolders.count(key)) continue;
    std::error_code ec;
    // symlink_status looks at the name itself. A status call that follows links would show a link
    // to a folder as an ordinary folder, and the test below would not see it.
    fs::file_status st = fs::symlink_status(p, ec);
    if (fs::is_symlink(st)) {
      why = "'" + Printable(p.u8string()) + "' is a symbolic link; refusing to write through it";
      return false;
    }
    if (!fs::exists(st)) {
      // create_directory also returns false, without an error, when the folder is already there,
      // for instance when something else made it since the check. Only false together with an
      // error is a failure.
      if (!fs::create_directory(p, ec) && ec) {
        why = "cannot create the folder '" + Printable(p.u8string()) + "': " + ec.message();
        return false;
      }
    } else if (!fs::is_directory(st)) {
      why = "'" + Printable(p.u8string()) + "' exists and is not a folder";
      return false;
    }
    // Recorded only once the folder is known to be real. A failure is not remembered, so a later
    // file in the same folder repeats the check and gets its own report.
    job.readyFolders.insert(key);
  }
  return true;
}

// -O: the file's bytes go to the standard output, one file after another.
void WriteToOutput(Job& job, ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& e,
                   const std::string& path, Progress& progress) {
  std::string why;
  // A sink returns false, with the reason in w, when the bytes could not be passed on.
  auto sink = [&](const char* bytes, std::uint32_t count, std::string& w) {
    if (job.ctx.out.write(bytes, count)) return true;
    w = "cannot write to the standard output";
    return false;
  };
  const char* password = job.password ? job.password->c_str() : nullptr;
  if (!(job.ahead ? job.ahead->Read(reader, folder, e, password, sink, progress, why)
                  : ReadEntry(reader, folder, e, password, sink, progress, why)))
    return job.Report(path, why);
  // The standard output carries the files' bytes here, so the path goes to the error stream.
  if (job.ctx.verbose) job.ctx.err << Printable(path) << "\n";
}

void ExtractFile(Job& job, ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& e,
                 const std::string& path, Progress& progress) {
  if (job.toStdout) return WriteToOutput(job, reader, folder, e, path, progress);
  std::string why;
  if (!PrepareFolders(job, folder, why)) return job.Report(path, why);
  ArchivePath parts = folder;
  parts.push_back(e.name);
  fs::path target = HostPath(job.destination, parts);
  std::error_code ec;
  fs::file_status st = fs::symlink_status(target, ec);
  // The status was taken without following links, so a link to a folder does not count as one here
  // and is replaced like a file.
  if (fs::is_directory(st)) {
    return job.Report(path, "'" + Printable(target.u8string()) + "' is a folder");
  }
  // Folds ASCII letters only: "Data/A.TXT" becomes "data/a.txt". Bytes of other UTF-8 characters
  // lie above this range and stay as they are, so the result is merely a key to candidates.
  std::string folded = path;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // The file system decides, not the folded name: where case counts, "A.txt" and "a.txt" are
  // different files and both are written. A target that does not exist yet compares as not
  // equivalent. The first use of a key creates an empty list.
  for (const auto& earlier : job.written[folded]) {
    if (fs::equivalent(earlier, target, ec)) {
      return job.Report(path, "'" + Printable(target.u8string()) +
                                  "' was already written for a name that differs only in case, "
                                  "which this file system does not tell apart");
    }
  }
  // The file is written beside its name, under a name nobody can guess or plant a link
  // at, and takes its name only when complete: a failed or killed extract leaves the
  // previous file as it was and never a part of the new one under the real name.
  platform::ReplacementFile file;
  if (!file.Create(target.u8string(), ".part")) {
    return job.Report(path, "cannot create '" + Printable(file.TemporaryPath()) + "'" +
                                SystemReason(platform::LastSystemError()));
  }
  const fs::path temp = fs::u8path(file.TemporaryPath());
  const std::string tempShown = "'" + Printable(temp.u8string()) + "'";
  const platform::FileHandle out = file.Handle();
  // Returns false so that it can end the || expressions below: a short write fills in the reason
  // and yields false in one step.
  auto writeFailed = [&](std::string& w) {
    w = "writing " + tempShown + " failed" + SystemReason(platform::LastSystemError());
    return false;
  };
  auto sink = [&](const char* bytes, std::uint32_t count, std::string& w) {
    return platform::FileWrite(out, bytes, count) == count || writeFailed(w);
  };
  // A raw entry's bytes go from the archive file to this one without the archive's reads
  // (on Linux by the kernel where it is faster).
  auto copy = [&](platform::FileHandle archive, std::uint64_t offset, std::uint64_t count,
                  std::string& w) {
    return platform::FileCopyRange(archive, offset, out, count) == count || writeFailed(w);
  };
  const char* password = job.password ? job.password->c_str() : nullptr;
  // Only the direct path is given the copy function; entries decoded ahead arrive through the
  // sink.
  bool ok = job.ahead ? job.ahead->Read(reader, folder, e, password, sink, progress, why)
                      : ReadEntry(reader, folder, e, password, sink, progress, why, copy);
  // Closed before the time is set, so that no later write changes it. The time is set under the
  // temporary name, and the file therefore appears under its real name with its time already in
  // place.
  file.Close();
  if (ok) {
    if (auto t = FromFileTime(e.info.ftFileTime)) SetModificationTime(temp, *t);
    // A link in the file's place is replaced itself, never what it points to. Extracted
    // files are not flushed one by one: a tree of many small files would take a commit of
    // the file system each.
    if (!file.Commit(false)) {
      // Sends a failed commit through the same discard and report as a failed read.
      ok = false;
      why = "cannot put the new file in the place of '" + Printable(target.u8string()) + "'" +
            SystemReason(platform::LastSystemError());
    }
  }
  if (!ok) {
    file.Discard();
    return job.Report(path, why);
  }
  // Recorded after the commit only, so a file that failed does not block a later one whose name
  // differs in case.
  job.written[folded].push_back(target);
  if (job.ctx.verbose) job.ctx.out << Printable(path) << "\n";
}

void ExtractLevel(Job& job, ArchiveReader& reader, ArchivePath& folder,
                  const std::vector<TreeEntry>& entries, const std::string& where,
                  Progress& progress) {
  for (const auto& e : entries) {
    std::string path = where.empty() ? ToUtf8(e.name) : where + "/" + ToUtf8(e.name);
    if (!job.selection.Wants(path, e.folder)) continue;
    if (!e.folder) {
      progress.Current(path);
      ExtractFile(job, reader, folder, e, path, progress);
      continue;
    }
    // The shared path grows for this folder and shrinks at the end of the loop body. The branches
    // between must not leave early, or the entries that follow would get a wrong parent.
    folder.push_back(e.name);
    std::string why;
    if (!e.error.empty()) {
      job.Report(path, e.error);
    } else if (!job.toStdout && job.selection.Wholly(path) && !PrepareFolders(job, folder, why)) {
      job.Report(path, why);
    } else {
      ExtractLevel(job, reader, folder, e.children, path, progress);
      // Only folders known to exist get a time. One entered just to reach a name may never have
      // been created if that file failed, and with -O the set stays empty.
      if (job.readyFolders.count([&] {
            std::string key;
            for (const auto& p : folder) key += "/" + p;
            return key;
          }())) {
        if (auto t = FromFileTime(e.info.ftFileTime))
          job.folderTimes.emplace_back(HostPath(job.destination, folder), *t);
      }
    }
    folder.pop_back();
  }
}

int RunExtract(const ParsedArgs& parsed, Context& ctx) {
  if (parsed.Has("to-stdout") && parsed.Has("directory"))
    return UsageError(ctx, "extract", "-O writes to the standard output: -C has no use with it");
  ParallelSettings parallel;
  if (std::string why = ReadParallelSettings(parsed, parallel); !why.empty())
    return UsageError(ctx, "extract", why);
  Job job{ctx, ArchiveShown(parsed.positional[0])};
  job.destination = fs::u8path(parsed.Get("directory").value_or("."));
  job.toStdout = parsed.Has("to-stdout");
  if (!ReadPassword(parsed, "extract", ctx, job.password)) return kFailure;
  for (std::size_t i = 1; i < parsed.positional.size(); ++i) {
    // Brings a name to the form Check and ExtractLevel build: ".\data\" becomes "./data/", then
    // "./data", then "data". The size test leaves a lone "/" as it is.
    std::string n = parsed.positional[i];
    for (char& c : n)
      if (c == '\\') c = '/';
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
    job.selection.names.push_back(n);
  }
  job.selection.matched.assign(job.selection.names.size(), false);

  // Declared before the reader and so destroyed after it; the reader works on the path this object
  // supplies.
  InputArchive input;
  if (!input.Open(parsed.positional[0], ctx, "extract")) return kFailure;
  ArchiveReader reader(input.Path());
  std::vector<TreeEntry> root;
  if (!OpenTree(reader, root, ctx.err, "extract", job.archiveShown)) return kFailure;
  Check(job, root, "");
  // Needs the marks set by Check. A mistyped name becomes a problem like the others and stops the
  // run before a file is written.
  for (std::size_t i = 0; i < job.selection.names.size(); ++i) {
    if (!job.selection.matched[i])
      job.problems.push_back("'" + Printable(job.selection.names[i]) + "' is not in the archive");
  }
  if (!job.problems.empty()) {
    for (const auto& p : job.problems)
      ctx.err << "erisa extract: '" << job.archiveShown << "': " << p << "\n";
    ctx.err << "erisa extract: nothing was written\n";
    return kFailure;
  }

  std::error_code ec;
  // The error is not looked at, because the test below settles the matter: it accepts a folder
  // that was already there, or a link to one.
  if (!job.toStdout) fs::create_directories(job.destination, ec);
  if (!job.toStdout && !fs::is_directory(job.destination, ec)) {
    ctx.err << "erisa extract: cannot use '" << Printable(job.destination.u8string())
            << "' as the destination folder\n";
    return kFailure;
  }
  Progress progress(ctx.err, ctx.ShowProgress(), job.totalBytes, ctx.env.terminalColumns);
  std::unique_ptr<EntryDecoders> ahead;
  if (parallel.jobs > 1) {
    // Gives the same answer ExtractLevel gets for a file, so the plan leaves out entries that will
    // be skipped.
    auto wanted = [&job](const std::string& path) { return job.selection.Wants(path, false); };
    // Made only after the checks have passed and the destination exists, since without -O the
    // spool folder is placed under the destination.
    ahead.reset(new EntryDecoders(parallel, reader.Path(),
                                  job.password ? job.password->c_str() : nullptr,
                                  EntryDecoders::Plan(root, wanted), true,
                                  SpoolFolder(job.toStdout ? fs::temp_directory_path(ec).u8string()
                                                           : job.destination.u8string())));
    job.ahead = ahead.get();
  }
  ArchivePath folder;
  ExtractLevel(job, reader, folder, root, "", progress);
  progress.Finish();
  // Folder times last: writing into a folder changes its time.
  for (auto it = job.folderTimes.rbegin(); it != job.folderTimes.rend(); ++it)
    SetModificationTime(it->first, it->second);
  // One failed entry is enough for a failure status, even though the others were written.
  return job.failures ? kFailure : kSuccess;
}

}  // namespace

const CommandRow& ExtractRow() {
  // Built on the first call and kept, so the returned reference stays valid. The option names are
  // the keys RunExtract passes to Has and Get, and must change together with them.
  static const CommandRow row{
      "extract",
      "extract ARCHIVE [NAME...]",
      "write the archive's tree out (-C DIR)",
      "Usage: erisa extract [OPTIONS] ARCHIVE [NAME...]\n"
      "\n"
      "Writes the archive's files and folders out, creating folders as needed and replacing\n"
      "files of the same name. NAMEs ('folder/file.txt', 'folder') pick entries; without\n"
      "them everything is written. Before anything is written the whole tree is read: an\n"
      "entry whose name is empty, '.', '..' or holds '\\', '/', ':' or a control character\n"
      "is refused and nothing is written.\n"
      "\n"
      "Each file is written beside its name, as a new file NAME.<16 random hex digits>.part,\n"
      "and takes the name only when complete: a failed or interrupted extract never leaves\n"
      "part of a file under its name, and the file it would replace stays as it was. A\n"
      "replaced file keeps its permissions; one you may not write is not replaced.\n"
      "\n"
      "ARCHIVE '-' is the standard input, kept in a temporary file while it is read (an\n"
      "archive is read by seeking).\n",
      {{"directory", 'C', "DIR", "write under DIR (default: the current folder)"},
       {"to-stdout", 'O', nullptr,
        "write the files' bytes, one after another in the archive's\n"
        "order, to the standard output; nothing is created"},
       {"password", 0, "TEXT", "password of enciphered entries (prefer --password-file)"},
       {"password-file", 0, "FILE",
        "read the password from the first line of FILE\n"
        "(without either, the ERISA_PASSWORD environment variable)"},
       {"jobs", 'j', "N",
        "decode entries on N threads (default: one per processor;\n"
        "0 likewise); files are written in the archive's order"},
       {"spool-memory", 0, "SIZE",
        "memory for decoded entries waiting to be written (default\n"
        "256M); beyond it they wait in temporary files under DIR\n"
        "(with -O in the system's temporary folder)"},
       {"quiet", 'q', nullptr, "no progress bar"},
       {"verbose", 'v', nullptr, "the path of every file written, on stdout (stderr with -O)"},
       {"help", 'h', nullptr, "show this text"}},
      "",
      {1, kAnyCount, {"missing ARCHIVE"}},
      &RunExtract};
  return row;
}

}  // namespace erisa
