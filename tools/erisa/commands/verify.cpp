// erisa verify: reads every entry to its end and reports each one that is damaged.
#include <set>

#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/cli/standard_streams.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/support/encode_types.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/json.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"

namespace erisa {

namespace {

// One entry's outcome, for --json.
struct Row {
  std::string path;
  // Points into the tree that RunVerify holds; that tree must not change or go away before
  // PrintJson has run.
  const TreeEntry* entry;
  // Empty when nothing failed. One entry can collect several, for example a bad name and a wrong
  // checksum.
  std::vector<std::string> errors;
  bool checked = false;  // a sound file whose checksum was compared
};

// The state of one run: Level walks the tree and fills it, Fail records problems, and RunVerify
// and PrintJson read the result. RunVerify initialises the first five members by position, so
// their order matters.
struct Check {
  Context& ctx;
  ArchiveReader& reader;
  std::string archiveShown;
  const char* password;
  Progress& progress;
  std::uint64_t files = 0, folders = 0, bytes = 0;
  std::uint64_t checked = 0, unchecked = 0;  // sound entries with and without a checksum
  // Counts reports, not entries: an entry with two problems adds 2.
  int failures = 0;
  // Owned by RunVerify; null when there is one job, and then Level reads on the calling thread.
  EntryDecoders* ahead = nullptr;  // -j N: entries read on other threads
  std::vector<Row> rows;

  // Files the reason under the newest row, so it may be called only after the entry's row is
  // pushed and before any child's row follows.
  void Fail(const std::string& path, const std::string& why) {
    ctx.err << "erisa verify: '" << archiveShown << "': entry '" << Printable(path) << "': " << why
            << "\n";
    rows.back().errors.push_back(why);
    ++failures;
  }

  // Walks one folder depth first, in the tree's order. The folder argument carries the stored
  // names that the reader needs to find its place, while where carries the same path in UTF-8 for
  // messages.
  void Level(ArchivePath& folder, const std::vector<TreeEntry>& entries, const std::string& where) {
    // Local to this call, so equal names clash only within one folder.
    std::set<std::string> seen;
    for (const auto& e : entries) {
      std::string path = where.empty() ? ToUtf8(e.name) : where + "/" + ToUtf8(e.name);
      // The row comes before the checks because Fail writes to the last one.
      rows.push_back({path, &e});
      // A bad or repeated name is a failure but does not end the work on the entry: its content is
      // still read, so damage there is reported too.
      std::string problem = EntryNameProblem(e.name);
      if (!problem.empty()) Fail(path, problem + " cannot be extracted");
      if (!seen.insert(e.name).second) Fail(path, "the folder holds two entries of this name");
      if (e.folder) {
        ++folders;
        // The folder could not be entered when the tree was gathered. It still counts as a folder,
        // but there is nothing below it to read.
        if (!e.error.empty()) {
          Fail(path, e.error);
          continue;
        }
        // Pushed for the children and popped after them, so the siblings that follow are looked up
        // in the right folder.
        folder.push_back(e.name);
        Level(folder, e.children, path);
        folder.pop_back();
        continue;
      }
      ++files;
      progress.Current(path);
      std::string why;
      // Drops the data and always asks for more. The entry has to be read to its end, because the
      // checksum result comes only when it is closed.
      auto sink = [](const char*, std::uint32_t, std::string&) { return true; };
      if (ahead ? ahead->Read(reader, folder, e, password, sink, progress, why)
                : ReadEntry(reader, folder, e, password, sink, progress, why)) {
        // Added only after a full read, whereas files above also counts the entries that fail.
        bytes += e.info.nBytes;
        const bool raw = e.info.dwEncodeType == ERISA_ENCODE_RAW;
        // The conditional yields the counter itself, so exactly one of the two goes up. An entry
        // with a bad name that reads well is counted here and in failures.
        ++(raw ? unchecked : checked);
        rows.back().checked = !raw;
        if (ctx.verbose)
          ctx.out << (raw ? "not checked  " : "checked  ") << Printable(path) << "\n";
      } else {
        Fail(path, why);
      }
    }
  }
};

void PrintJson(const Check& check, const std::string& archive) {
  std::ostream& out = check.ctx.out;
  out << "{\"format_version\": 1, \"archive\": " << JsonString(archive) << ", \"entries\": [";
  for (std::size_t i = 0; i < check.rows.size(); ++i) {
    const Row& r = check.rows[i];
    const TreeEntry& e = *r.entry;
    out << (i ? ",\n" : "\n") << "  {\"path\": " << JsonString(r.path) << ", \"type\": \""
        << (e.folder ? "folder" : "file") << "\"";
    if (!e.folder) {
      // A type without a known name gives a bare JSON null, not a quoted word.
      const char* encode = EncodeTypeName(e.info.dwEncodeType);
      out << ", \"encode\": " << (encode ? JsonString(encode) : "null")
          << ", \"size\": " << e.info.nBytes;
    }
    // Errors come first, since a row can be checked and still have a bad name. Folders have no
    // checksum, so without errors they are ok.
    const char* result = !r.errors.empty()         ? "failed"
                         : (e.folder || r.checked) ? "ok"
                                                   : "not_checked";
    out << ", \"result\": \"" << result << "\"";
    if (!r.errors.empty()) {
      out << ", \"errors\": [";
      for (std::size_t j = 0; j < r.errors.size(); ++j)
        out << (j ? ", " : "") << JsonString(r.errors[j]);
      out << "]";
    }
    out << "}";
  }
  // Without entries no line break is written, which leaves an empty list as [].
  out << (check.rows.empty() ? "" : "\n") << "], \"totals\": {\"files\": " << check.files
      << ", \"folders\": " << check.folders << ", \"bytes_read\": " << check.bytes
      << ", \"checked\": " << check.checked << ", \"not_checked\": " << check.unchecked
      << ", \"failures\": " << check.failures
      << "}, \"sound\": " << (check.failures == 0 && check.unchecked == 0 ? "true" : "false")
      << "}\n";
}

// Adds up the declared sizes of the files at every depth, as the progress bar's total; a folder's
// own size is left out. A file of 5 bytes beside a folder holding 10 and 20 gives 35.
std::uint64_t TotalBytes(const std::vector<TreeEntry>& entries) {
  std::uint64_t n = 0;
  for (const auto& e : entries) n += e.folder ? TotalBytes(e.children) : e.info.nBytes;
  return n;
}

int RunVerify(const ParsedArgs& parsed, Context& ctx) {
  ParallelSettings parallel;
  if (std::string why = ReadParallelSettings(parsed, parallel); !why.empty())
    return UsageError(ctx, "verify", why);
  std::optional<std::string> password;
  if (!ReadPassword(parsed, "verify", ctx, password)) return kFailure;
  if (parsed.Has("json")) ctx.verbose = false;  // the document is the whole output
  const std::string shown = ArchiveShown(parsed.positional[0]);
  // Declared before the reader and the decoders, and so destroyed after them: they work from its
  // path, and the reader opens that path again after a failed entry.
  InputArchive input;
  if (!input.Open(parsed.positional[0], ctx, "verify")) return kFailure;
  ArchiveReader reader(input.Path());
  std::vector<TreeEntry> root;
  // Fails only when the archive or its tree as a whole cannot be had. A single unreadable folder
  // stays in the tree with its error, for Level to report.
  if (!OpenTree(reader, root, ctx.err, "verify", shown)) return kFailure;
  Progress progress(ctx.err, ctx.ShowProgress(), TotalBytes(root), ctx.env.terminalColumns);
  // The password pointer reaches into the optional above, which must stay unchanged while check
  // and the decoders use it.
  Check check{ctx, reader, shown, password ? password->c_str() : nullptr, progress};
  std::unique_ptr<EntryDecoders> ahead;
  if (parallel.jobs > 1) {
    ahead.reset(new EntryDecoders(parallel, reader.Path(), check.password,
                                  EntryDecoders::Plan(root), false, ""));
    check.ahead = ahead.get();
  }
  ArchivePath folder;
  check.Level(folder, root, "");
  // Ends the progress display before the document or the summary is written.
  progress.Finish();
  // Tested before quiet, so --json prints its document even together with --quiet. The exit status
  // depends on failures alone: an archive with one readable raw entry gives "sound": false and
  // still succeeds.
  if (parsed.Has("json")) {
    PrintJson(check, parsed.positional[0]);
    return check.failures ? kFailure : kSuccess;
  }
  // "all sound" only when every file was checked: a raw entry that reads is not known to
  // hold the right bytes.
  if (ctx.quiet) return check.failures ? kFailure : kSuccess;
  // Only the parts that apply are listed. With 12 checked and 3 raw files it reads "12 checksums
  // match, 3 not checked (no checksum)"; an archive without files or failures gets just "all
  // sound".
  std::vector<std::string> outcome;
  if (check.checked)
    outcome.push_back(CountText(check.checked, "checksum matches", "checksums match"));
  if (check.unchecked)
    outcome.push_back(GroupDigits(check.unchecked) + " not checked (no checksum)");
  if (check.failures)
    outcome.push_back(CountText(check.failures, "failure", "failures"));
  else if (!check.unchecked)
    outcome.push_back("all sound");
  ctx.out << shown << ": " << CountText(check.files, "file", "files") << ", "
          << CountText(check.folders, "folder", "folders") << ", " << SizeText(check.bytes)
          << " read; ";
  for (std::size_t i = 0; i < outcome.size(); ++i) ctx.out << (i ? ", " : "") << outcome[i];
  ctx.out << "\n";
  return check.failures ? kFailure : kSuccess;
}

}  // namespace

const CommandRow& VerifyRow() {
  // The help text spells out the JSON keys and result words that PrintJson writes, so a change to
  // either needs the other.
  static const CommandRow row{
      "verify",
      "verify ARCHIVE",
      "read every entry and report what is damaged",
      "Usage: erisa verify [OPTIONS] ARCHIVE\n"
      "\n"
      "Reads every folder and every file entry of the archive to its end (checking the\n"
      "checksum of encoded entries) and reports each failure on stderr. Prints a summary\n"
      "on stdout; raw entries have no checksum, so it counts them as read but not checked.\n"
      "Exit status 0 only when every entry could be read and every checksum matches.\n"
      "ARCHIVE '-' is the standard input, kept in a temporary file while it is read.\n",
      {{"password", 0, "TEXT", "password of enciphered entries (prefer --password-file)"},
       {"password-file", 0, "FILE",
        "read the password from the first line of FILE\n"
        "(without either, the ERISA_PASSWORD environment variable)"},
       {"jobs", 'j', "N",
        "read entries on N threads (default: one per processor;\n"
        "0 likewise); reports come in the archive's order"},
       {"json", 0, nullptr,
        "print one JSON document instead of the summary:\n"
        "{\"format_version\": 1, \"archive\", \"entries\": [{\"path\",\n"
        "\"type\", \"encode\", \"size\", \"result\": \"ok\" | \"not_checked\" |\n"
        "\"failed\", \"errors\"}, ...], \"totals\": {...}, \"sound\"}"},
       {"quiet", 'q', nullptr, "no progress bar and no summary: the exit status tells"},
       {"verbose", 'v', nullptr,
        "a line for every sound file: 'checked' or 'not checked'\n"
        "(raw, no checksum), then its path"},
       {"help", 'h', nullptr, "show this text"}},
      "",
      {1, 1, {"missing ARCHIVE"}, "too many arguments"},
      &RunVerify};
  return row;
}

}  // namespace erisa
