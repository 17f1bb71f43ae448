// erisa create: packs host files and folders into a new archive.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "archive/erisa_archive.h"
#include "platform/file.h"
#include "platform/replacement_file.h"
#include "platform/system_error.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/cli/standard_streams.h"
#include "tools/erisa/engine/encode_choice.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/engine/ordered_jobs.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/support/encode_types.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"
#include "tools/erisa/support/reasons.h"
#include "tools/erisa/support/time.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

// The unit in which files are compared and handed to the archive. ChooseAutoEncoding gets the same
// value, so the choice for a file is made with the block size StoreFile later uses.
const std::uint32_t kBlock = 65536;

// One file or folder to store, with everything below it. The sjis name is what the archive holds
// and what entries are sorted and compared by; the utf8 name serves messages and the search under
// --base. CollectFiles and ListFiles hand out pointers to these nodes, so the vectors must not be
// sorted, moved or resized while such pointers are in use.
struct HostNode {
  std::string sjis;
  std::string utf8;
  fs::path path;
  bool folder = false;
  std::uint64_t size = 0;
  // Already passed through StampFor, so this is the time to store and may differ from the file's
  // own.
  std::int64_t mtime = 0;
  std::uint32_t encodeType = ERISA_ENCODE_RAW;  // files: how the entry is stored
  std::vector<HostNode> children;
};

// The options of one run, settled by RunCreate before the first host file is looked at and only
// read from then on, which lets the coding threads share them without a lock.
struct Settings {
  // With auto this holds erisa_code, so that the tests for a password and for coding threads treat
  // the run as a coded one.
  std::uint32_t encodeType = ERISA_ENCODE_RAW;
  bool autoEncode = false;  // per file: erisa_code when smaller, else raw
  std::optional<fs::path> base;
  bool verbose = false;
  bool dereference = false;  // -h: a link is stored as what it points to
  std::optional<std::string> password;
  std::optional<std::int64_t> fixedTime;
  std::optional<std::int64_t> clampTime;
  ParallelSettings parallel;
};

// What the passes over the tree share. Problems are collected instead of ending the run at the
// first, so the user sees them together; a single one is enough to keep the archive from being
// written.
struct Gather {
  Context& ctx;
  const Settings& settings;
  std::optional<fs::path> output;  // the archive itself, when it already exists
  std::vector<std::string> problems;
  std::uint64_t totalBytes = 0;
};

// Compares without regard to case first and by bytes on a tie. "A.txt" and "a.txt" thus get a
// fixed order whatever order the file system lists them in, and identical names end up next to
// each other, which Arrange relies on.
bool SortsBefore(const HostNode& a, const HostNode& b) {
  int order = EString(a.sjis.c_str()).CompareNoCase(b.sjis.c_str());
  if (order != 0) return order < 0;
  return a.sjis < b.sjis;
}

// A fixed time replaces every stamp; a clamp only lowers later ones. With a clamp of 1000, a file
// of time 1500 is stored as 1000 and one of time 800 keeps 800.
std::int64_t StampFor(const Settings& s, std::int64_t mtime) {
  if (s.fixedTime) return *s.fixedTime;
  if (s.clampTime && mtime > *s.clampTime) return *s.clampTime;
  return mtime;
}

// Describes one host path; folders are read recursively. `ancestors` are the canonical
// paths of the folders above, to refuse link loops.
bool Describe(Gather& g, const fs::path& path, const std::string& utf8Name, HostNode& node,
              std::vector<fs::path>& ancestors) {
  // When this returns false it has added the reason to g.problems, and the caller drops the node
  // and goes on with the next path.
  node.path = path;
  node.utf8 = utf8Name;
  const std::string shown = Printable(path.u8string());
  auto name = ToArchiveName(utf8Name);
  if (!name) {
    g.problems.push_back("'" + shown + "': the name has no Shift-JIS form");
    return false;
  }
  node.sjis = *name;
  std::string problem = EntryNameProblem(node.sjis);
  if (!problem.empty()) {
    g.problems.push_back("'" + shown + "': " + problem + " cannot be stored");
    return false;
  }
  std::error_code ec;
  // symlink_status looks at the link itself, where status would silently follow it. With -h the
  // status of the target then replaces it, so the checks below judge what the link points to.
  fs::file_status st = fs::symlink_status(path, ec);
  if (!ec && fs::is_symlink(st)) {
    if (!g.settings.dereference) {
      // A failure to read the link only leaves the target out of the message; the link is refused
      // either way.
      fs::path target = fs::read_symlink(path, ec);
      g.problems.push_back("'" + shown + "': a symbolic link" +
                           (ec ? std::string() : " to '" + Printable(target.u8string()) + "'") +
                           "; give -h (--dereference) to store what it points to");
      return false;
    }
    st = fs::status(path, ec);
  }
  if (ec) {
    g.problems.push_back("'" + shown + "': " + ec.message());
    return false;
  }
  auto mtime = ModificationTime(path);
  // A time that cannot be read counts as 0, the start of 1970, and still goes through StampFor, so
  // --mtime applies to it as well.
  node.mtime = StampFor(g.settings, mtime ? *mtime : 0);
  if (fs::is_regular_file(st)) {
    node.size = fs::file_size(path, ec);
    if (ec) {
      g.problems.push_back("'" + shown + "': " + ec.message());
      return false;
    }
    g.totalBytes += node.size;
    return true;
  }
  if (!fs::is_directory(st)) {
    g.problems.push_back("'" + shown + "': not a regular file or folder");
    return false;
  }
  node.folder = true;
  // The canonical path has its links resolved, so a folder reached through a link compares equal
  // to the same folder reached directly. If a/b/loop points to a, its canonical path is that of a,
  // already among the ancestors. Only the chain above is compared: two links to one folder
  // elsewhere are both stored.
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) {
    for (const auto& a : ancestors) {
      if (a == canonical) {
        g.problems.push_back("'" + shown + "': a link leads back to a folder above it");
        return false;
      }
    }
  }
  // Bounds the recursion even where the canonical path could not be found and the loop test was
  // skipped. The count starts anew for each PATH argument.
  if (ancestors.size() >= 1024) {
    g.problems.push_back("'" + shown + "': folders nest too deeply");
    return false;
  }
  ancestors.push_back(canonical);
  fs::directory_iterator it(path, ec), end;
  if (ec) {
    g.problems.push_back("'" + shown + "': " + ec.message());
    ancestors.pop_back();
    return false;
  }
  // A failed increment turns the iterator into the end one, so the loop stops and ec, which the
  // loop body leaves alone, carries the reason to the check after it.
  for (; it != end; it.increment(ec)) {
    const fs::path child = it->path();
    // equivalent compares the files themselves, not the spelling of their paths, so the old
    // archive is recognised however the folder was reached. Without this, packing the folder the
    // archive lies in would store the previous archive inside the new one.
    if (g.output) {
      std::error_code eq;
      if (fs::equivalent(child, *g.output, eq)) {
        g.ctx.Notes() << "erisa create: skipping '" << Printable(child.u8string())
                      << "': it is the archive being written\n";
        continue;
      }
    }
    HostNode c;
    // A child that fails does not fail its folder; its siblings are still examined so that their
    // problems are reported in the same run.
    if (Describe(g, child, child.filename().u8string(), c, ancestors)) {
      node.children.push_back(std::move(c));
    }
  }
  if (ec) g.problems.push_back("'" + shown + "': " + ec.message());
  ancestors.pop_back();
  return true;
}

// Sorts a folder's entries as the archive holds them and refuses names it cannot tell apart.
void Arrange(Gather& g, std::vector<HostNode>& nodes, const std::string& where) {
  // After sorting, equal names are neighbours, so comparing each with the one before is enough.
  // They can meet when two PATH arguments end in the same name, such as a/x and b/x. Names
  // differing only in case have different bytes and pass.
  std::sort(nodes.begin(), nodes.end(), SortsBefore);
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].sjis == nodes[i - 1].sjis) {
      g.problems.push_back("two entries named '" + Printable(nodes[i].utf8) + "' in " +
                           (where.empty() ? std::string("the archive's root") : "'" + where + "'"));
    }
  }
  for (auto& n : nodes) {
    if (n.folder) Arrange(g, n.children, where.empty() ? n.utf8 : where + "/" + n.utf8);
  }
}

// Lists a folder's entries for the archive before any of them is stored. It has to run after
// ChooseEncoding, because the encode type is copied into the list here, and after Arrange, because
// StoreLevel stores the entries in the order of this same vector.
void FillList(const std::vector<HostNode>& nodes, const Settings& s,
              ERISAArchive::EDirectory& list) {
  for (const auto& n : nodes) {
    ERISAArchive::EFileInfo info;
    info.SetName(n.sjis.c_str());
    info.dwAttribute = n.folder ? ERISA_ATTRIBUTE_DIRECTORY : 0u;
    info.dwEncodeType = n.folder ? ERISA_ENCODE_RAW : n.encodeType;
    info.ftFileTime = ToFileTime(n.mtime);
    list.AddEntry(info);
  }
}

// True when both files hold the same bytes; empty when either cannot be read.
std::optional<bool> SameBytes(const fs::path& a, const fs::path& b, std::uint64_t size) {
  std::error_code ec;
  // A counterpart that is missing or is not a regular file means "different", so a new file is
  // stored and not reported as unreadable.
  if (!fs::is_regular_file(b, ec)) return false;
  // Differing sizes settle the matter without opening either file. A failed file_size returns the
  // largest value, which also differs from size; ec then makes the answer empty instead of false.
  if (fs::file_size(b, ec) != size || ec) return ec ? std::nullopt : std::optional<bool>(false);
  std::filebuf fa, fb;
  if (!fa.open(a, std::ios::in | std::ios::binary) || !fb.open(b, std::ios::in | std::ios::binary))
    return std::nullopt;
  std::vector<char> ba(kBlock), bb(kBlock);
  // A file of 150,000 bytes is compared in pieces of 65,536, 65,536 and 18,928. A read shorter
  // than asked, as when a file has shrunk since its size was taken, gives no answer.
  for (std::uint64_t left = size; left;) {
    std::streamsize want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock));
    if (fa.sgetn(ba.data(), want) != want || fb.sgetn(bb.data(), want) != want) return std::nullopt;
    if (!std::equal(ba.begin(), ba.begin() + want, bb.begin())) return false;
    left -= static_cast<std::uint64_t>(want);
  }
  return true;
}

// --base: drops every file whose bytes equal those at the same path under `old`, and the
// folders left with nothing to store. A folder that was empty stays when `old` lacks it.
void LeaveOutUnchanged(Gather& g, std::vector<HostNode>& nodes, const fs::path& old,
                       const std::string& where, std::vector<std::string>& leftOut) {
  std::vector<HostNode> kept;
  for (auto& n : nodes) {
    std::string entryPath = where.empty() ? n.utf8 : where + "/" + n.utf8;
    // OLD_DIR is searched by the path inside the archive, not by the host path. For the argument
    // src/data/ the file src/data/a.txt is an entry of the root, so it is compared with
    // OLD_DIR/a.txt.
    fs::path counterpart = old / fs::u8path(n.utf8);
    std::error_code ec;
    if (n.folder) {
      // Must be noted before the recursion, which may empty the children. A folder whose only file
      // is unchanged comes back empty with wasEmpty false and is dropped; one that had nothing in
      // it from the start is kept if OLD_DIR has no such folder.
      bool wasEmpty = n.children.empty();
      LeaveOutUnchanged(g, n.children, counterpart, entryPath, leftOut);
      if (!n.children.empty() || (wasEmpty && !fs::is_directory(counterpart, ec)))
        kept.push_back(std::move(n));
      continue;
    }
    auto same = SameBytes(n.path, counterpart, n.size);
    // The file goes into neither list, which does no harm because the recorded problem stops the
    // run before anything is written.
    if (!same) {
      g.problems.push_back("'" + Printable(n.path.u8string()) + "': cannot compare it with '" +
                           Printable(counterpart.u8string()) + "'");
      continue;
    }
    if (*same) {
      leftOut.push_back(entryPath);
    } else {
      kept.push_back(std::move(n));
    }
  }
  nodes = std::move(kept);
}

// Walks depth first and gathers pointers, so that a result can be put straight into its node.
void CollectFiles(std::vector<HostNode>& nodes, std::vector<HostNode*>& out) {
  for (auto& n : nodes) {
    if (n.folder)
      CollectFiles(n.children, out);
    else
      out.push_back(&n);
  }
}

// Gives every file its encode type; with auto, each file's own choice, made for several
// files at once on the -j threads.
void ChooseEncoding(Gather& g, std::vector<HostNode>& nodes) {
  std::vector<HostNode*> files;
  CollectFiles(nodes, files);
  // With auto this is a provisional erisa_code, replaced for each file by its own choice below.
  for (HostNode* n : files) n->encodeType = g.settings.encodeType;
  if (!g.settings.autoEncode) return;
  // One slot for each file. A job writes its own slot and no other, so the threads need no lock
  // around the results.
  std::vector<std::optional<AutoChoice>> choices(files.size());
  {
    OrderedJobs jobs(g.settings.parallel.jobs, files.size(), files.size(),
                     [&](std::size_t i, unsigned) {
                       // An exception is caught inside the job and becomes an empty choice, so it
                       // ends up as an ordinary problem naming the file.
                       try {
                         choices[i] = ChooseAutoEncoding(files[i]->path, files[i]->size, kBlock);
                       } catch (const std::exception&) {
                         choices[i].reset();
                       }
                     });
    for (std::size_t i = 0; i < files.size(); ++i) jobs.Wait(i);
  }
  // Problems are added here, after the jobs are done, so their order follows the tree and not the
  // order in which threads finished; g.problems is also touched by one thread only.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!choices[i]) {
      g.problems.push_back("'" + Printable(files[i]->path.u8string()) + "': cannot read it");
      continue;
    }
    files[i]->encodeType = choices[i]->code ? ERISA_ENCODE_ERISA_CODE : ERISA_ENCODE_RAW;
  }
}

// Counted afresh from the final tree, since the sum Describe kept still includes files that --base
// has dropped.
std::uint64_t TotalSize(const std::vector<HostNode>& nodes) {
  std::uint64_t total = 0;
  for (const auto& n : nodes) total += n.folder ? TotalSize(n.children) : n.size;
  return total;
}

// Stores nodes into an archive and keeps the message of a failure. RunCreate uses one for the
// whole tree. With several threads, each coded entry also gets one of its own over a scratch
// archive: there only StoreFile is called and coders stays null, so the entry is really coded
// instead of being asked for from the coders again.
struct Writer {
  Context& ctx;
  const Settings& settings;
  ERISAArchive& archive;
  HostFile& file;
  Progress& progress;
  std::string archiveShown;
  std::vector<char> block = std::vector<char>(kBlock);
  std::string error;
  // -j N: every file not stored raw was coded ahead, in this order; raw files are copied
  // here, as they would be without -j.
  EntryCoders* coders = nullptr;

  // The library's first failure and, when the archive file refused bytes, the system's
  // reason ("No space left on device").
  bool Fail(const std::string& what, const std::string& entry) {
    // Returns false after composing the message, so that a failing step can leave with "return
    // Fail(...)".
    error = "'" + archiveShown +
            "': " + (entry.empty() ? "" : "entry '" + Printable(entry) + "': ") + what +
            (file.Failed() ? SystemReason(file.SystemError()) : "") + LibraryReason(archive);
    return false;
  }

  bool StoreFile(const HostNode& n, const std::string& entryPath) {
    // StoreNext is given no name: it takes the next coded entry in line. The calls must therefore
    // come in the order of the list RunCreate gave the coders, which is that of ListFiles without
    // the raw files. On failure either problem is set and is worded by Fail, or error is used as
    // it stands.
    if (coders && n.encodeType != ERISA_ENCODE_RAW) {
      std::string problem;
      return coders->StoreNext(archive, progress, error, problem) ||
             (!problem.empty() && Fail(problem, entryPath));
    }
    std::filebuf in;
    if (!in.open(n.path, std::ios::in | std::ios::binary)) {
      return Fail("cannot read '" + Printable(n.path.u8string()) + "'", entryPath);
    }
    const char* password = settings.password ? settings.password->c_str() : nullptr;
    if (archive.DescendFile(n.sjis.c_str(), password) != 0)
      return Fail("cannot start the entry", entryPath);
    // Whole blocks of 65,536 bytes (the last one shorter), so that the stored bytes
    // depend only on the file.
    for (;;) {
      // A file of 70,000 bytes gives blocks of 65,536 and 4,464, and the short one ends the loop.
      // One of exactly 131,072 bytes needs a third read, which returns 0. An empty file writes
      // nothing but its entry is still started and finished.
      std::size_t got = ReadBlock(in, block.data(), kBlock);
      if (got == 0) break;
      std::uint32_t count = static_cast<std::uint32_t>(got);
      if (archive.Write(block.data(), count) != count)
        return Fail("writing the archive failed", entryPath);
      progress.Advance(count);
      if (got < kBlock) break;
    }
    if (archive.AscendFile() != 0) return Fail("cannot finish the entry", entryPath);
    return true;
  }

  // Goes depth first, giving each folder its full list on entry and closing it after its last
  // child. A failure returns at once and leaves the open folders unfinished, as RunCreate discards
  // the whole file then.
  bool StoreLevel(const std::vector<HostNode>& nodes, const std::string& where) {
    for (const auto& n : nodes) {
      std::string entryPath = where.empty() ? n.utf8 : where + "/" + n.utf8;
      if (n.folder) {
        ERISAArchive::EDirectory list;
        FillList(n.children, settings, list);
        if (archive.DescendDirectory(n.sjis.c_str(), &list) != 0)
          return Fail("cannot start the folder", entryPath);
        if (!StoreLevel(n.children, entryPath)) return false;
        if (archive.AscendDirectory() != 0) return Fail("cannot finish the folder", entryPath);
      } else {
        progress.Current(entryPath);
        if (!StoreFile(n, entryPath)) return false;
      }
    }
    return true;
  }
};

// The files in the order StoreLevel stores them.
void ListFiles(const std::vector<HostNode>& nodes, const std::string& where,
               std::vector<std::pair<const HostNode*, std::string>>& out) {
  // The walk has to stay in step with StoreLevel, because coded entries are matched to files by
  // position alone. The pointers in out refer to the tree passed in.
  for (const auto& n : nodes) {
    std::string entryPath = where.empty() ? n.utf8 : where + "/" + n.utf8;
    if (n.folder)
      ListFiles(n.children, entryPath, out);
    else
      out.emplace_back(&n, entryPath);
  }
}

// Works in stages: options are checked, the host tree is gathered and arranged, unchanged files
// are dropped, encodings are chosen, and only then is the archive written beside its final name
// and moved there. An earlier archive of that name stays in place until the move.
int RunCreate(const ParsedArgs& parsed, Context& ctx) {
  Settings settings;
  if (std::string why = ReadParallelSettings(parsed, settings.parallel); !why.empty())
    return UsageError(ctx, "create", why);
  if (auto e = parsed.Get("encode")) {
    auto type = *e == "auto" ? std::optional<std::uint32_t>(ERISA_ENCODE_ERISA_CODE)
                             : EncodeTypeFromName(*e);
    if (!type) {
      return UsageError(
          ctx, "create",
          "unknown encode type '" + *e + "' (raw, erisa_code, bshf_crypt, erisa_crypt or auto)");
    }
    settings.encodeType = *type;
    settings.autoEncode = *e == "auto";
  }
  if (auto b = parsed.Get("base")) {
    std::error_code st;
    if (!fs::is_directory(fs::u8path(*b), st))
      return UsageError(ctx, "create", "--base '" + Printable(*b) + "' is not a folder");
    settings.base = fs::u8path(*b);
  }
  settings.verbose = ctx.verbose;
  settings.dereference = parsed.Has("dereference");
  // Since auto is held as erisa_code, a password given with auto is refused here too. Only the two
  // options are tested; a password from the environment does not make the run fail with the other
  // types.
  if ((parsed.Has("password") || parsed.Has("password-file")) &&
      settings.encodeType != ERISA_ENCODE_BSHF_CRYPT &&
      settings.encodeType != ERISA_ENCODE_ERISA_CRYPT) {
    return UsageError(ctx, "create",
                      std::string(parsed.Has("password") ? "--password" : "--password-file") +
                          " applies to bshf_crypt and erisa_crypt only; '" +
                          parsed.Get("encode").value_or("raw") + "' entries have no password");
  }
  // With --mtime the environment variable is not even parsed, so a malformed one does no harm
  // then. An empty variable counts as unset.
  if (auto t = parsed.Get("mtime")) {
    settings.fixedTime = ParseTime(*t);
    if (!settings.fixedTime)
      return UsageError(ctx, "create",
                        "--mtime '" + *t + "' is not a time or names a date that does not exist");
  } else if (ctx.env.sourceDateEpoch && !ctx.env.sourceDateEpoch->empty()) {
    settings.clampTime = ParseTime(*ctx.env.sourceDateEpoch);
    if (!settings.clampTime) {
      ctx.err << "erisa create: SOURCE_DATE_EPOCH is not a number of seconds: '"
              << *ctx.env.sourceDateEpoch << "'\n";
      return kBadUsage;
    }
  }
  if (!ReadPassword(parsed, "create", ctx, settings.password)) return kFailure;

  // "-": the archive is made in a temporary file and then copied to the standard output.
  const bool toStdout = IsStandardStream(parsed.positional[0]);
  if (toStdout && ctx.env.stdoutIsTerminal) {
    return UsageError(ctx, "create",
                      "will not write an archive to a terminal; redirect the standard output");
  }
  // Declared at this level so that the scratch file lasts until the copy to the standard output is
  // done, and is cleaned up on every return after it.
  platform::ReplacementFile stdoutArchive;
  if (toStdout) {
    if (!CreateScratchFile(stdoutArchive, ".erisa")) {
      ctx.err << "erisa create: cannot create the temporary file '"
              << Printable(stdoutArchive.TemporaryPath()) << "'"
              << SystemReason(platform::LastSystemError()) << "\n";
      return kFailure;
    }
    stdoutArchive.Close();  // the archive is made beside it and moved over it
  }
  const fs::path archivePath =
      toStdout ? fs::u8path(stdoutArchive.TemporaryPath()) : fs::u8path(parsed.positional[0]);
  const std::string archiveShown = toStdout ? "(standard output)" : Printable(parsed.positional[0]);
  // When the archive itself goes to the standard output, the list of stored files must go
  // elsewhere or it would be mixed into the archive's bytes.
  std::ostream& report = toStdout ? ctx.err : ctx.out;
  Gather g{ctx, settings, std::nullopt, {}, 0};
  std::error_code ec;
  // Set only if the file exists already. For "-" this is the empty scratch file, so packing the
  // temporary folder skips it.
  if (fs::exists(archivePath, ec)) g.output = archivePath;

  std::vector<HostNode> root;
  for (std::size_t i = 1; i < parsed.positional.size(); ++i) {
    const std::string& arg = parsed.positional[i];
    fs::path p = fs::u8path(arg);
    // "data/" adds what data holds to the root, while "data" adds one entry named data. Both kinds
    // of slash count.
    bool contents = !arg.empty() && (arg.back() == '/' || arg.back() == '\\');
    std::error_code st;
    if (!fs::exists(p, st)) {
      g.problems.push_back("'" + Printable(arg) + "': no such file or folder");
      continue;
    }
    std::vector<fs::path> ancestors;
    if (contents && fs::is_directory(p, st)) {
      // "contents" merely fills the place of a name, as Describe checks one; it never reaches the
      // archive. This is what lets "./" or "/" be packed although they have no name of their own.
      HostNode folder;
      // The folder itself is not stored, only what it holds.
      if (Describe(g, p, "contents", folder, ancestors)) {
        for (auto& c : folder.children) root.push_back(std::move(c));
      }
      continue;
    }
    fs::path named = p;
    while (!named.empty() && !named.has_filename()) named = named.parent_path();
    std::string name = named.filename().u8string();
    HostNode node;
    // "." is refused here for want of an entry name, while "./" was dealt with above.
    if (name == "." || name == ".." || name.empty()) {
      g.problems.push_back(
          "'" + Printable(arg) +
          "': has no name to store; to store a folder's contents, end its path with '/'");
      continue;
    }
    if (Describe(g, p, name, node, ancestors)) root.push_back(std::move(node));
  }
  // Runs once all PATH arguments are in, since equal names in the root can come from different
  // ones, and runs even after problems so that clashes are reported along with them.
  Arrange(g, root, "");
  std::vector<std::string> leftOut;
  // This step and the next read the files' contents, which is wasted work when the archive will
  // not be written anyway. Dropping files comes first, so that no encoding is chosen for a file
  // that is left out.
  if (g.problems.empty() && settings.base) LeaveOutUnchanged(g, root, *settings.base, "", leftOut);
  if (g.problems.empty()) ChooseEncoding(g, root);
  g.totalBytes = TotalSize(root);
  if (!g.problems.empty()) {
    for (const auto& p : g.problems) ctx.err << "erisa create: " << p << "\n";
    ctx.err << "erisa create: '" << archiveShown << "' was not written\n";
    return kFailure;
  }

  // The archive is written beside its final name, in a file made afresh under a name
  // nobody can guess or plant a link at, and takes its name only when complete.
  platform::ReplacementFile replacement;
  bool ok;
  // Only ok and error outlive the block below. The archive, the coders and the second handle are
  // gone by the time the file is moved into place.
  std::string error;
  {
    if (!replacement.Create(archivePath.u8string(), ".part")) {
      ctx.err << "erisa create: '" << archiveShown << "': cannot create '"
              << Printable(replacement.TemporaryPath()) << "'"
              << SystemReason(platform::LastSystemError()) << "\n";
      return kFailure;
    }
    HostFile file;  // a second handle of the new file, which the archive writes through
    file.Adopt(platform::FileDuplicate(replacement.Handle()));
    ERISAArchive::EDirectory rootList;
    FillList(root, settings, rootList);
    ERISAArchive archive;
    Progress progress(ctx.err, ctx.ShowProgress(), g.totalBytes, ctx.env.terminalColumns);
    Writer w{ctx, settings, archive, file, progress, archiveShown};
    std::unique_ptr<EntryCoders> coders;
    // One thread gains nothing from coding ahead, and raw entries are never coded. Auto passes
    // this test because its type is erisa_code.
    if (settings.parallel.jobs > 1 && settings.encodeType != ERISA_ENCODE_RAW) {
      std::vector<std::pair<const HostNode*, std::string>> files;
      ListFiles(root, "", files);
      // Leaves the i-th element as the i-th entry StoreFile will ask the coders for; a raw file
      // left in would shift all those after it.
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [](const std::pair<const HostNode*, std::string>& f) {
                                   return f.first->encodeType == ERISA_ENCODE_RAW;
                                 }),
                  files.end());
      std::vector<EntryCoders::Entry> entries;
      for (const auto& f : files) entries.push_back({f.first->sjis, f.first->encodeType});
      // The list is copied into the callable because the local one ends with this if block while
      // the coders go on using theirs. What is captured by reference belongs to RunCreate and
      // outlives them.
      auto code = [&, files](std::size_t i, ERISAArchive& scratch, Progress& taken,
                             std::string& why) {
        HostFile unused;  // the scratch archive writes to its spool, not to a host file
        // Each call has its own Writer, and with it its own block buffer and error text, so
        // entries coded at the same time do not disturb each other.
        Writer coder{ctx, settings, scratch, unused, taken, archiveShown};
        bool stored = coder.StoreFile(*files[i].first, files[i].second);
        why = coder.error;
        return stored;
      };
      coders.reset(new EntryCoders(settings.parallel, std::move(entries), code,
                                   SpoolFolder(archivePath.parent_path().u8string())));
      w.coders = coders.get();
    }
    ok = archive.Open(&file, &rootList) == 0 ? w.StoreLevel(root, "")
                                             : w.Fail("cannot start the archive", "");
    // Closed before the check that follows, so that an error met while closing counts as well. It
    // is closed after a failure too, but then the first message is kept.
    archive.Close();
    // Writes whose shortfall no result shows (entry data, directories, record headers)
    // are kept as the archive's error.
    if (ok && (archive.GetErrorText() || file.Failed()))
      ok = w.Fail("the archive could not be written whole", "");
    file.Close();
    progress.Finish();
    error = w.error;
  }
  // Not flushed: the archive is as durable as any file written (for a patch, patch build
  // flushes the patcher made of it).
  if (ok && !replacement.Commit(false)) {
    ok = false;
    error = "'" + archiveShown + "': cannot move the finished archive into place" +
            SystemReason(platform::LastSystemError());
  }
  if (!ok) {
    // Reached after a failed write and after a failed move alike; the unfinished file is given up
    // and the exit code tells of the failure.
    replacement.Discard();
    ctx.err << "erisa create: " << error << "\n";
    return kFailure;
  }
  // By now the finished archive has taken the scratch file's name, so archivePath holds the
  // complete bytes. Nothing reaches the standard output before this point.
  if (toStdout && !CopyToOutput(archivePath, ctx, error)) {
    ctx.err << "erisa create: " << error << "\n";
    return kFailure;
  }
  if (settings.verbose) {
    // Listed only after success, from the same walk that stored the files, so the lines appear in
    // archive order.
    std::vector<std::pair<const HostNode*, std::string>> stored;
    ListFiles(root, "", stored);
    for (const auto& f : stored) report << Printable(f.second) << "\n";
    for (const auto& p : leftOut) report << "unchanged, left out: " << Printable(p) << "\n";
    if (settings.base)
      report << CountText(leftOut.size(), "file", "files") << " unchanged against '"
             << Printable(settings.base->u8string()) << "' left out\n";
  }
  return kSuccess;
}

}  // namespace

// The row is built on the first call and shared by later ones. Its minimum of two operands is a
// precondition of RunCreate, which reads positional[0] without checking. The help text repeats
// limits and defaults in words, so a change in behaviour has to be made there too.
const CommandRow& CreateRow() {
  static const CommandRow row{
      "create",
      "create ARCHIVE PATH...",
      "pack files and folders into a new archive",
      "Usage: erisa create [OPTIONS] ARCHIVE PATH...\n"
      "\n"
      "Packs files and folders into a new archive (an existing ARCHIVE is replaced once the\n"
      "new one is complete). Each PATH becomes an entry of the archive's root under its own\n"
      "name; a folder PATH ending in '/' adds the folder's contents instead. Every folder's\n"
      "entries are stored in name order; names must have a Shift-JIS form. A symbolic link\n"
      "is refused, naming it, unless -h is given. ARCHIVE '-' writes the archive to the\n"
      "standard output, once it is complete (it is made in a temporary file first: its\n"
      "headers are filled in afterwards).\n",
      {{"encode", 0, "TYPE",
        "raw (default), erisa_code, bshf_crypt or erisa_crypt; auto:\n"
        "erisa_code for each file it makes smaller, raw for the rest\n"
        "(see below how auto decides)"},
       {"password", 0, "TEXT",
        "password of bshf_crypt and erisa_crypt, an error with the\n"
        "other types (visible to other users of the machine;\n"
        "prefer --password-file)"},
       {"password-file", 0, "FILE",
        "read the password from the first line of FILE\n"
        "(without either, the ERISA_PASSWORD environment variable,\n"
        "which the other types ignore)"},
       {"mtime", 0, "TIME",
        "give every entry this time stamp: seconds since 1970,\n"
        "'@SECONDS' or 'YYYY-MM-DD[THH:MM:SS]' (UTC); a date that\n"
        "does not exist (2024-02-30) is refused"},
       {"base", 0, "OLD_DIR",
        "store only the files whose bytes differ from the same path\n"
        "in OLD_DIR, or that OLD_DIR lacks (a patch of what changed)"},
       {"dereference", 'h', nullptr, "store what a symbolic link points to, under the link's name"},
       {"jobs", 'j', "N",
        "code entries on N threads (default: one per processor;\n"
        "0 likewise); the archive is the same for every N"},
       {"spool-memory", 0, "SIZE",
        "memory for coded entries waiting to be written (default\n"
        "256M); beyond it they wait in temporary files beside ARCHIVE"},
       {"quiet", 'q', nullptr, "no progress bar and no notes"},
       {"verbose", 'v', nullptr,
        "the path of every file stored, and the files --base left\n"
        "out, on stdout (stderr when ARCHIVE is '-')"},
       {"help", 0, nullptr, "show this text"}},
      "\n"
      "Time stamps are the files' modification times in UTC. When SOURCE_DATE_EPOCH is set\n"
      "(and --mtime is not), later times are lowered to it, for reproducible archives.\n"
      "\n"
      "How auto decides, file by file: a file of at most 64 KiB is coded whole and stored\n"
      "erisa_code if the entry comes out smaller. A larger file is judged from 64 samples of\n"
      "16 KiB spread evenly over it (fewer in a file under 1 MiB): if every sample has an\n"
      "order-0 entropy of 7.9 bits per byte or more (compressed or random data), it is\n"
      "stored raw; if the samples average 7.0 bits per byte or less, it is coded. Otherwise\n"
      "up to 8 of the dense samples and 8 of the others are coded, and the file is coded\n"
      "when the sizes so measured, weighted by how many samples are of each kind, come out\n"
      "smaller than the samples; when they come out less than 10% larger and some samples\n"
      "shrink, the whole file is coded to decide, as a small file is. Only the file's bytes\n"
      "decide, never -j or the machine.\n",
      {2, kAnyCount, {"missing ARCHIVE and PATH", "missing PATH"}},
      &RunCreate};
  return row;
}

}  // namespace erisa
