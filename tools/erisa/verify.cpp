// erisa verify: reads every entry to its end and reports each one that is damaged.
#include <set>

#include "tools/erisa/archive_tree.h"
#include "tools/erisa/commands.h"
#include "tools/erisa/parallel_entries.h"
#include "tools/erisa/standard_streams.h"

namespace erisa {

namespace {

const char kHelp[] =
    "Usage: erisa verify [OPTIONS] ARCHIVE\n"
    "\n"
    "Reads every folder and every file entry of the archive to its end (checking the\n"
    "checksum of encoded entries) and reports each failure on stderr. Prints a summary\n"
    "on stdout; raw entries have no checksum, so it counts them as read but not checked.\n"
    "Exit status 0 only when every entry could be read and every checksum matches.\n"
    "ARCHIVE '-' is the standard input, kept in a temporary file while it is read.\n"
    "\n"
    "Options:\n"
    "  --password TEXT        password of enciphered entries (prefer --password-file)\n"
    "  --password-file FILE   read the password from the first line of FILE\n"
    "                         (without either, the ERISA_PASSWORD environment variable)\n"
    "  -j, --jobs N           read entries on N threads (default: one per processor;\n"
    "                         0 likewise); reports come in the archive's order\n"
    "  -q, --quiet            no progress bar and no summary: the exit status tells\n"
    "  -v, --verbose          a line for every sound file: 'checked' or 'not checked'\n"
    "                         (raw, no checksum), then its path\n"
    "  -h, --help             show this text\n";

// The state of one walk over the archive's tree. The references and the password pointer are
// borrowed from VerifyCommand and must outlive the walk; the counters start at zero and feed the
// summary.
struct Check {
  Context& ctx;
  ArchiveReader& reader;
  std::string archiveShown;
  const char* password;
  Progress& progress;
  std::uint64_t files = 0, folders = 0, bytes = 0;
  std::uint64_t checked = 0, unchecked = 0;  // sound entries with and without a checksum
  int failures = 0;
  EntryDecoders* ahead = nullptr;  // -j N: entries read on other threads

  // Counts problems, not entries: a file with an unusable name that also repeats a sibling's name
  // and cannot be read adds three. The walk goes on afterwards, and the total decides the exit
  // status.
  void fail(const std::string& path, const std::string& why) {
    ctx.err << "erisa verify: '" << archiveShown << "': entry '" << printable(path) << "': " << why << "\n";
    ++failures;
  }

  // Visits one folder's entries in stored order and recurses into subfolders. `folder` holds the
  // raw names that lead to these entries, for the reader; `where` is the same path in UTF-8, for
  // messages.
  void level(ArchivePath& folder, const std::vector<TreeEntry>& entries, const std::string& where) {
    std::set<std::string> seen;
    for (const auto& e : entries) {
      std::string path = where.empty() ? toUtf8(e.name) : where + "/" + toUtf8(e.name);
      // A bad or repeated name is reported but does not skip the entry, whose data is still read
      // below.
      std::string problem = entryNameProblem(e.name);
      if (!problem.empty()) fail(path, problem + " cannot be extracted");
      // Names are compared as stored bytes and within this folder only. The first holder of a name
      // is not reported; each later one is.
      if (!seen.insert(e.name).second) fail(path, "the folder holds two entries of this name");
      if (e.folder) {
        ++folders;
        // A folder that could not be read still counts as a folder, but nothing below it is
        // visited.
        if (!e.error.empty()) {
          fail(path, e.error);
          continue;
        }
        // The push and pop must stay paired around the recursion, or later siblings would be
        // looked up under the wrong path.
        folder.push_back(e.name);
        level(folder, e.children, path);
        folder.pop_back();
        continue;
      }
      ++files;
      std::string why;
      // The decoded bytes are discarded; returning true lets the read go on to the entry's end.
      auto sink = [](const char*, std::uint32_t, std::string&) { return true; };
      // Both ways of reading take the same arguments and report through `why`, so counting and
      // messages stay on this thread whichever is used.
      if (ahead ? ahead->read(reader, folder, e, password, sink, progress, why)
                : readEntry(reader, folder, e, password, sink, progress, why)) {
        bytes += e.info.nBytes;
        const bool raw = e.info.dwEncodeType == ERISA_ENCODE_RAW;
        ++(raw ? unchecked : checked);
        if (ctx.verbose)
          ctx.out << (raw ? "not checked  " : "checked  ") << printable(path) << "\n";
      } else {
        fail(path, why);
      }
    }
  }
};

// Adds up file sizes through the whole tree, as the progress bar's total. Folders add only what
// their children hold.
std::uint64_t totalBytes(const std::vector<TreeEntry>& entries) {
  std::uint64_t n = 0;
  for (const auto& e : entries) n += e.folder ? totalBytes(e.children) : e.info.nBytes;
  return n;
}

}  // namespace

int VerifyCommand(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs parsed = ParseArgs(args, {{"password", 0, true}, {"password-file", 0, true}, kJobsOption});
  if (parsed.help) {
    ctx.out << kHelp;
    return kSuccess;
  }
  // An error from the parser is kept in preference to a wrong argument count.
  if (parsed.error.empty() && parsed.positional.size() != 1)
    parsed.error = parsed.positional.empty() ? "missing ARCHIVE" : "too many arguments";
  if (!parsed.error.empty()) return UsageError(ctx, "verify", parsed.error);
  ApplyVerbosity(parsed, ctx);
  ParallelSettings parallel;
  if (std::string why = readParallelSettings(parsed, parallel); !why.empty())
    return UsageError(ctx, "verify", why);
  std::optional<std::string> password;
  if (!ReadPassword(parsed, "verify", ctx, password)) return kFailure;
  const std::string shown = archiveShown(parsed.positional[0]);
  InputArchive input;
  if (!input.open(parsed.positional[0], ctx, "verify")) return kFailure;
  ArchiveReader reader(input.path());
  std::vector<TreeEntry> root;
  if (!openTree(reader, root, ctx.err, "verify", shown)) return kFailure;
  Progress progress(ctx.err, ctx.showProgress(), totalBytes(root));
  // The password pointer stays null when there is no password. It points into `password`, which
  // must not change while `check` or the decoders use it.
  Check check{ctx, reader, shown, password ? password->c_str() : nullptr, progress};
  // Declared after the reader, the password and the progress bar, so it is destroyed before them.
  std::unique_ptr<EntryDecoders> ahead;
  if (parallel.jobs > 1) {
    ahead.reset(new EntryDecoders(parallel, reader.path(), check.password, EntryDecoders::plan(root),
                                  false, ""));
    check.ahead = ahead.get();
  }
  ArchivePath folder;
  check.level(folder, root, "");
  // Clears the bar before the summary is printed, so the two do not mix on a terminal.
  progress.finish();
  // "all sound" only when every file was checked: a raw entry that reads is not known to
  // hold the right bytes.
  if (ctx.quiet) return check.failures ? kFailure : kSuccess;
  // Three encoded files, two raw ones and one failure give "3 checksums match, 2 not checked (no
  // checksum), 1 failure". An empty archive gives just "all sound", so the list always has an
  // entry.
  std::vector<std::string> outcome;
  if (check.checked)
    outcome.push_back(std::to_string(check.checked) + (check.checked == 1 ? " checksum matches" : " checksums match"));
  if (check.unchecked) outcome.push_back(std::to_string(check.unchecked) + " not checked (no checksum)");
  if (check.failures)
    outcome.push_back(std::to_string(check.failures) + (check.failures == 1 ? " failure" : " failures"));
  else if (!check.unchecked)
    outcome.push_back("all sound");
  // The file count includes files that failed, while the byte count covers only those read to the
  // end.
  ctx.out << shown << ": " << check.files << (check.files == 1 ? " file, " : " files, ") << check.folders
          << (check.folders == 1 ? " folder, " : " folders, ") << check.bytes << " bytes read; ";
  for (std::size_t i = 0; i < outcome.size(); ++i) ctx.out << (i ? ", " : "") << outcome[i];
  ctx.out << "\n";
  return check.failures ? kFailure : kSuccess;
}

}  // namespace erisa
