// erisa patch check: is a patch in? The installed game compared with the patch by content,
// streaming, writing nothing. erisa patch recover: puts back what an interrupted
// `erisa patch apply` changed, from the journal it leaves in the game's folder.
#include <memory>
#include <vector>

#include "platform/text.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/commands/patch_apply.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/engine/patch_stager.h"
#include "tools/erisa/engine/spool.h"
#include "tools/erisa/host/prefix_locator.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/json.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/reasons.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

// Compares an installed game with a patch, and settles what an interrupted patch run left behind.
// RunPatchCheck turns the command line into a patcher and a game folder, then has CheckInstalled
// call OnFile for the files it compares. OnFile counts states in a CheckRun and prints a line or
// stores a JSON row, and the totals and exit status are worked out from those counts afterwards.
// RunPatchRecover needs no patcher: it finds the folder and leaves the work to RecoverLocked. Both
// commands use the folder lookup and failure texts shared with patch apply.
const char* StateName(EInstalledState s) {
  switch (s) {
    case EInstalledState::UpToDate: return "up to date";
    case EInstalledState::Differs: return "differs";
    case EInstalledState::Missing: return "missing";
    case EInstalledState::Unreadable: return "unreadable";
    case EInstalledState::PatchUnreadable: return "damaged in the patch";
  }
  // Reached only by a value outside the enumerators listed. With no default label, many compilers
  // can warn when a new state is not handled here.
  return "?";
}

// What OnFile needs, handed through the library's untyped context pointer. `prefix` is null when
// no Wine prefix was resolved. `counts` is indexed by the numeric value of EInstalledState, and
// the report reads it by fixed position, so reordering the states would mislabel the totals.
// `rows` is kept until the outcome is known, so a failed run prints no partial JSON object.
struct CheckRun {
  Context& ctx;
  const WinePrefix* prefix;
  bool json;
  std::vector<std::string> rows;
  std::uint64_t counts[5] = {};
};

// Converts the library's path to UTF-8 and maps it to the host's file system through the prefix.
// When there is no mapping, the unmapped path is shown instead.
std::string HostShown(const WinePrefix* prefix, const char* path) {
  std::string utf8 = ToUtf8(path);
  auto host = HostPathOf(prefix, utf8);
  return Printable(host ? host->u8string() : utf8);
}

void OnFile(void* context, const InstalledFile& f) {
  auto& run = *static_cast<CheckRun*>(context);
  // The state serves as the index, so a sixth state would need a longer array and a place in the
  // totals.
  ++run.counts[static_cast<int>(f.state)];
  std::string entry = ToUtf8(f.entry);
  // Done after the conversion to UTF-8 on purpose. In code page 932 the second byte of a two-byte
  // character can be 0x5C, the same as a backslash (表 is 95 5C), and replacing it there would
  // break the name; in UTF-8 that byte is always a real backslash.
  for (char& c : entry) {
    if (c == '\\') c = '/';
  }
  // JSON is tested first, so --quiet does not shorten it. Rows are stored without separators; the
  // commas are added when they are printed.
  if (run.json) {
    run.rows.push_back("{\"entry\":" + JsonString(entry) +
                       ",\"path\":" + JsonString(HostShown(run.prefix, f.path)) +
                       ",\"size\":" + std::to_string(f.length) +
                       ",\"state\":" + JsonString(StateName(f.state)) + "}");
  } else if (!run.ctx.quiet) {
    run.ctx.out << "  " << StateName(f.state) << "  " << Printable(entry) << "  ->  "
                << HostShown(run.prefix, f.path) << "\n";
  }
}

}  // namespace

// Returns 3 when the game is not installed and 4 when the patcher holds no patch data, so scripts
// can tell these from a game that merely differs.
int RunPatchCheck(const ParsedArgs& parsed, Context& ctx) {
  const char* const me = "erisa patch check";
  PatcherRun command;
  int status = kFailure;
  if (!ReadPatcherRun(parsed, ctx, "patch check", command, status)) return status;
  std::error_code ec;

  CheckRun run{ctx, command.game.prefix ? &*command.game.prefix : nullptr,
               command.parsed.Has("json")};
  PatchOptions options;
  // The options hold bare pointers into `command`: the image path, the target and the strings and
  // drives behind Host(). `command` must therefore outlive the check and stay unchanged during it.
  options.imagePath = command.imagePath.c_str();
  options.installFolder = command.game.target ? command.game.target->c_str() : nullptr;
  options.host = command.game.Host();
  options.allOrNothing = true;  // names found as Windows finds them
  PatchFailure failure;
  EPatchOutcome outcome;
  std::string archiveError;  // why the image holds no readable archive
  std::unique_ptr<ParallelStager> stager;
  // With one job the stager stays null and the procedure gets none. It is declared outside the
  // block below so that it outlives the procedure that uses it.
  if (command.parallel.jobs > 1) {
    stager.reset(new ParallelStager(command.parallel, command.patcher,
                                    SpoolFolder(fs::temp_directory_path(ec).u8string())));
    options.stager = stager.get();
  }
  {
    CPatchProcedure procedure;
    outcome = procedure.CheckInstalled(options, &OnFile, &run, &failure);
    // Copied into a string because the text comes from the procedure, which is destroyed at the
    // end of this block, while the message is written later. Null means there is no text to add.
    if (const char* text = procedure.ArchiveErrorText()) archiveError = text;
  }
  if (outcome == EPatchOutcome::NotInstalled) {
    ReportNotInstalled(ctx, me, run.prefix);
    return 3;
  }
  if (outcome == EPatchOutcome::NoPatchData) {
    ctx.err << me << ": " << ToUtf8(CPatchProcedure::MessageText(outcome)) << "\n"
            << me << ": '" << Printable(command.patcher.u8string())
            << "' holds no readable patch archive" << LibraryReason(archiveError.c_str()) << "\n";
    return 4;
  }
  // Nothing is copied by a check; here this outcome means that the comparison could not be
  // completed. Without --json, lines for files already compared may have been printed by then, but
  // no summary follows.
  if (outcome == EPatchOutcome::CopyFailed) {
    ctx.err << me << ": " << FailureText(failure, run.prefix) << "\n";
    return kFailure;
  }
  const auto& c = run.counts;
  const std::uint64_t total = c[0] + c[1] + c[2] + c[3] + c[4];
  if (run.json) {
    ctx.out << "{\"format_version\":1,\"files\":[";
    // The comma goes before every row but the first, so an empty list still gives a valid `[]`.
    for (std::size_t i = 0; i < run.rows.size(); ++i) ctx.out << (i ? "," : "") << run.rows[i];
    ctx.out << "],\"total\":" << total << ",\"up_to_date\":" << c[0] << ",\"differs\":" << c[1]
            << ",\"missing\":" << c[2] << ",\"unreadable\":" << c[3]
            << ",\"damaged_in_patch\":" << c[4] << "}\n";
  } else {
    ctx.out << CountText(total, "file", "files") << ": " << GroupDigits(c[0]) << " up to date, "
            << GroupDigits(c[1]) << " differ, " << GroupDigits(c[2]) << " missing, "
            << GroupDigits(c[3]) << " unreadable";
    // The text mentions this count only when it is not zero, while the JSON above always carries
    // it, so that its set of fields stays fixed.
    if (c[4]) ctx.out << ", " << GroupDigits(c[4]) << " damaged in the patch";
    ctx.out << "\n";
  }
  ctx.out.flush();
  // One file in any other state is enough to fail: with 12 files, 11 up to date and 1 missing, 11
  // is not 12 and the status is kFailure. A patch without files compares 0 with 0 and succeeds.
  return c[0] == total ? kSuccess : kFailure;
}

int RunPatchRecover(const ParsedArgs& parsed, Context& ctx) {
  const char* const me = "erisa patch recover";
  auto usage = [&](const std::string& why) { return UsageError(ctx, "patch recover", why); };
  // Conflicts among the folder options are usage errors, reported before any registry or folder is
  // looked at.
  if (std::string why = PrefixOptionProblem(parsed); !why.empty()) return usage(why);
  GameFolder game;
  int status = kFailure;
  if (!ResolveGameFolder(parsed, ctx, me, game, status)) return status;
  const WinePrefix* prefix = game.prefix ? &*game.prefix : nullptr;
  CPatchProcedure procedure;
  EString folder;
  // With --target the folder is taken as given and the registry is left alone. The backslash is
  // added because the folder is passed on as a prefix for file names: `game` becomes `game\`.
  if (game.target) {
    folder = game.target->c_str();
    folder += '\\';
  } else {
    folder = procedure.FindInstallLocation(game.Host());
    // An empty location is how the lookup says that the game is not installed.
    if (folder.IsEmpty()) {
      ReportNotInstalled(ctx, me, prefix);
      return 3;
    }
  }
  PatchFailure failure;
  // The result has four meanings: negative is a failure described in `failure`, 0 means there was
  // no journal, 1 means the originals were put back, and anything higher means the interrupted run
  // was completed instead.
  int r = procedure.RecoverLocked(folder, &failure, game.Host());
  if (r < 0) {
    ctx.err << me << ": " << FailureText(failure, prefix) << "\n";
    return kFailure;
  }
  // The three good results share one exit status, so with --quiet a caller cannot tell a rollback
  // from having had nothing to do.
  if (!ctx.quiet)
    ctx.out << (r == 0 ? "Nothing to recover: no interrupted run left a journal there.\n"
                : r == 1
                    ? "Rolled back an interrupted run: every original is in place again.\n"
                    : "Finished an interrupted run that had already put the whole patch in.\n");
  return kSuccess;
}

// The pair 1, 1 asks for exactly one positional argument, the patcher. The handler reads "json" by
// the name given here, so the two must change together, as must the exit statuses in the help and
// the values RunPatchCheck returns.
const CommandRow& PatchCheckRow() {
  static const CommandRow row{
      "patch check",
      "patch check PATCHER.exe",
      "is the patch in? the game compared with it by content",
      "Usage: erisa patch check PATCHER.exe [--prefix DIR | --steam-appid N | --target DIR]\n"
      "                         [-j N] [--json]\n"
      "\n"
      "Compares the installed game with the patch by content, writing nothing: each file of\n"
      "the patch is up to date, differs, missing or unreadable.\n",
      {{"prefix", 0, "DIR", "the Wine prefix the game is installed in (as for patch apply)"},
       {"steam-appid", 0, "N", "the Proton prefix of Steam app N (as for patch apply)"},
       {"target", 0, "DIR", "compare this folder instead; the registry is not read"},
       {"jobs", 'j', "N",
        "decode the patch's entries on N threads (default: one per\n"
        "processor; 1: one after the other); the report is the same"},
       {"json", 0, nullptr, "one JSON object: format_version (1), the files and the totals"},
       {"quiet", 'q', nullptr, "the summary line only, no line per file"},
       {"verbose", 'v', nullptr, "a line per file and the summary (as without it)"},
       {"help", 'h', nullptr, "show this text"}},
      "\n"
      "Exit status: 0 every file is up to date, 1 some differ, are missing or unreadable (or\n"
      "the patch itself is damaged), 2 bad usage, 3 the game is not installed, 4 no patch data.\n",
      {1, 1, {"give exactly one patcher (PATCHER.exe)"}, "give exactly one patcher (PATCHER.exe)"},
      &RunPatchCheck};
  return row;
}

// No positional argument is accepted. The extra text answers a user who names a patcher out of
// habit from patch check.
const CommandRow& PatchRecoverRow() {
  static const CommandRow row{
      "patch recover",
      "patch recover",
      "put back what an interrupted patch apply changed",
      "Usage: erisa patch recover [--prefix DIR | --steam-appid N | --target DIR]\n"
      "\n"
      "Puts back every original file that an interrupted 'erisa patch apply' (killed, or the\n"
      "power gone) had already replaced, from the journal it leaves in the game's folder, and\n"
      "removes its temporary files. 'erisa patch apply' does this by itself before it starts.\n",
      {{"prefix", 0, "DIR", "the Wine prefix the game is installed in (as for patch apply)"},
       {"steam-appid", 0, "N", "the Proton prefix of Steam app N (as for patch apply)"},
       {"target", 0, "DIR", "the game's folder; the registry is not read"},
       {"quiet", 'q', nullptr, "no summary line: the exit status tells"},
       {"verbose", 'v', nullptr, "the summary line (as without it)"},
       {"help", 'h', nullptr, "show this text"}},
      "\n"
      "Exit status: 0 rolled back or nothing to do, 1 failed, 2 bad usage, 3 not installed.\n",
      {0, 0, {}, "takes no patcher: the journal says what to put back"},
      &RunPatchRecover};
  return row;
}

}  // namespace erisa
