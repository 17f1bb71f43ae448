// erisa patch apply: runs a patcher's own procedure natively, so that a Linux player can
// patch a game installed in a Wine or Proton prefix without running the patcher itself.
#include <cstdint>
#include <memory>
#include <string>

#include "patch/entry_name.h"
#include "patch/patch_procedure.h"
#include "patch/shared_names.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/commands/patch_apply.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/engine/patch_stager.h"
#include "tools/erisa/engine/spool.h"
#include "tools/erisa/host/prefix_locator.h"
#include "tools/erisa/host/wine_prefix.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"
#include "tools/erisa/support/reasons.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

// Runs a patcher's procedure inside this process and turns its outcome into messages and an exit
// status. ReadPatcherRun checks the options, converts the patcher's path and lets
// ResolveGameFolder settle where the game is: the --target folder, or a Wine prefix whose registry
// names it. RunPatchApply then fills PatchOptions and calls CPatchProcedure, which reports back
// through OnEntry and OnProgress. Those callbacks find their state, an ApplyRun, behind a context
// pointer. Options, failure and plan are linked by plain pointers too, so the objects behind them
// must outlive the run. FailureText puts a recorded failure into words.
constexpr int kNotInstalled = 3;
constexpr int kNoPatchData = 4;

}  // namespace

// Gives the path in code page 932, the form the patch library takes, or nothing with the reason in
// error. The "\" test is left out on Windows, where that character is a separator anyway.
std::optional<std::string> LibraryPath(const fs::path& path, std::string& error) {
  const std::string utf8 = path.u8string();
#ifndef _WIN32
  // The library reads "\" as a folder separator on every target.
  if (utf8.find('\\') != std::string::npos) {
    error = "'" + Printable(utf8) +
            "' has a \"\\\" in it, which the patcher reads as a folder separator";
    return std::nullopt;
  }
#endif
  auto sjis = ToArchiveName(utf8);
  if (!sjis) error = "'" + Printable(utf8) + "' has characters that code page 932 cannot hold";
  return sjis;
}

namespace {

// Prefers the path as the host knows it. When the prefix has no such drive there is no host path,
// and the patcher's own form is shown instead.
std::string Shown(const WinePrefix* prefix, const EString& path) {
  std::string utf8 = ToUtf8(std::string(path, path.GetLength()));
  auto host = HostPathOf(prefix, utf8);
  return Printable(host ? host->u8string() : utf8);
}

std::string EntryShown(const EString& entry) {
  std::string utf8 = ToUtf8(std::string(entry, entry.GetLength()));
  // Done after the conversion to UTF-8, not before: in code page 932 the byte of "\" can also be
  // the second half of a two-byte character, and replacing it there would damage the name.
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return Printable(utf8);
}

}  // namespace

std::string FailureText(const PatchFailure& f, const WinePrefix* prefix) {
  // Both paths are prepared for whichever case needs them. Cases about entries of the patch use
  // EntryShown instead, since an entry is a name inside the archive and not a place on the disk.
  const std::string path = Shown(prefix, f.path), other = Shown(prefix, f.other);
  std::string text;
  switch (f.problem) {
    // Text for a run that failed without recording a problem.
    case EPatchProblem::None: text = "the patch could not be applied"; break;
    case EPatchProblem::BadEntryName:
      text = "the patch's entry '" + EntryShown(f.path) + "' cannot be a file name: " +
             EntryNameProblem(
                 std::string(f.path, f.path.GetLength())
                     .substr(std::string(f.path, f.path.GetLength()).find_last_of('\\') ==
                                     std::string::npos
                                 ? 0
                                 : std::string(f.path, f.path.GetLength()).find_last_of('\\') + 1));
      break;
    case EPatchProblem::PatchNameClash:
      text = "the patch holds '" + EntryShown(f.path) + "' and '" + EntryShown(f.other) +
             "', which Windows takes as one name";
      break;
    case EPatchProblem::HostNameClash:
      text = "the game's folder holds both '" + path + "' and '" + other +
             "', which Windows takes as one name; remove or rename one of them";
      break;
    case EPatchProblem::ReservedName:
      text = "the patch's entry '" + EntryShown(f.path) +
             "' has a name the procedure keeps for itself";
      break;
    case EPatchProblem::FolderMissing:
      // Two causes share this problem. If the path has no host form, its drive is missing from the
      // prefix, and the message shows the Windows path; otherwise the drive exists and the folder
      // does not.
      if (!HostPathOf(prefix, ToUtf8(std::string(f.path, f.path.GetLength())))) {
        text = "'" + path + "': its drive is not one of the prefix's drives";
      } else {
        text = "the folder of '" + path + "' does not exist (the patch creates no folders)";
      }
      break;
    case EPatchProblem::NotAFile:
      text = "'" + path + "' is a folder, where the patch has a file";
      break;
    case EPatchProblem::NotAFolder:
      text = "'" + path + "' is a file, where the patch has a folder";
      break;
    case EPatchProblem::ReadOnly: text = "'" + path + "' is read-only"; break;
    case EPatchProblem::NoSpace:
      text = "not enough free space on the disk of '" + path + "': the patch needs " +
             SizeText(f.needed) + ", " + SizeText(f.available) + " are free";
      break;
    case EPatchProblem::Busy:
      text = "another run is patching '" + path + "' (wait for it to end)";
      break;
    case EPatchProblem::Unreadable:
      text = "the patch's entry '" + EntryShown(f.path) +
             "' cannot be read (the patcher is damaged or cut short)" +
             LibraryReason(f.libraryError);
      break;
    case EPatchProblem::CannotCreate: text = "cannot create '" + path + "'"; break;
    case EPatchProblem::CannotWrite: text = "cannot write '" + path + "'"; break;
    case EPatchProblem::CannotFlush:
      text = "cannot write '" + path + "' through to the disk";
      break;
    case EPatchProblem::CannotMove: text = "cannot move '" + path + "' to '" + other + "'"; break;
    case EPatchProblem::Journal:
      text = "the journal '" + path + "' cannot be written, read or trusted";
      break;
    case EPatchProblem::Interrupted: text = "interrupted"; break;
    case EPatchProblem::TooDeep: text = "the patch's folders nest too deep"; break;
    case EPatchProblem::SharedRecords:
      text = "the patch's folders refer to one another (the patcher is damaged or crafted)";
      break;
  }
  // Zero means that the system gave no error, and the text then stands alone.
  if (f.systemError) text += ": " + platform::SystemErrorText(f.systemError);
  return text;
}

// "HKLM\...\KEY, VALUE" in UTF-8 (the names are code page 932, as every literal here).
std::string InstallKeyShown() {
  return ToUtf8(shared_names::kInstallKeyShown) + ", " + ToUtf8(shared_names::kInstallValue);
}

void ReportNotInstalled(Context& ctx, const char* me, const WinePrefix* prefix) {
  ctx.err << me << ": " << ToUtf8(CPatchProcedure::MessageText(EPatchOutcome::NotInstalled)) << "\n"
          << me << ": ";
  // A prefix means a Wine registry was read, so both --prefix and --target can help. Without one
  // the machine's own registry was read, and only --target is of use.
  if (prefix) {
    ctx.err << "the registry of the Wine prefix '" << Printable(prefix->root.u8string())
            << "' names no folder for the game (" << InstallKeyShown()
            << "); name the prefix it was installed in with --prefix, or"
               " its folder with --target\n";
  } else {
    ctx.err << "the registry names no folder for the game (" << InstallKeyShown()
            << "); name its folder with --target\n";
  }
}

bool ResolveGameFolder(const ParsedArgs& parsed, Context& ctx, const char* me, GameFolder& game,
                       int& status) {
  // Prints the reason, sets the status and returns false, so that each failing step can leave with
  // one return.
  auto fail = [&](const std::string& why) {
    ctx.err << me << ": " << why << "\n";
    status = kFailure;
    return false;
  };
  std::error_code ec;
  std::string error;
  if (auto t = parsed.Get("target")) {
    // The folder is kept in two forms: targetHost for the file system and the messages, target for
    // the library.
    game.targetHost = fs::absolute(fs::u8path(*t), ec);
    if (!fs::is_directory(game.targetHost, ec))
      return fail("'" + Printable(*t) + "' is not a folder");
    game.target = LibraryPath(game.targetHost, error);
    if (!game.target) return fail(error);
    // Returns before a prefix is looked for, so --target also works on a machine without one.
    return true;
  }
#ifndef _WIN32
  // Left out on Windows, where game.prefix stays empty and the procedure is given no Wine prefix
  // to read.
  game.prefix = UseChosenPrefix(parsed, ctx, me, error);
  if (!game.prefix) return fail(error);
  game.registryPrefix = game.prefix->root.u8string();
#endif
  return true;
}

bool ReadPatcherRun(const ParsedArgs& parsed, Context& ctx, const char* command, PatcherRun& run,
                    int& status) {
  run.parsed = parsed;
  // Option mistakes end with the usage status, while the path problems further down end with
  // kFailure. The command name is passed in so that the messages carry the name of the command
  // that called.
  auto usage = [&](const std::string& why) {
    status = UsageError(ctx, command, why);
    return false;
  };
  if (std::string why = PrefixOptionProblem(run.parsed); !why.empty()) return usage(why);
  if (std::string why = ReadParallelSettings(run.parsed, run.parallel); !why.empty())
    return usage(why);

  const std::string me = std::string("erisa ") + command;
  std::error_code ec;
  std::string error;
  run.patcher = fs::absolute(fs::u8path(run.parsed.positional[0]), ec);
  // The library opens the patcher by this converted path, so one it cannot express ends the run
  // here, before the game's folder is looked for.
  auto imagePath = LibraryPath(run.patcher, error);
  if (!imagePath) {
    ctx.err << me << ": " << error << "\n";
    status = kFailure;
    return false;
  }
  run.imagePath = *imagePath;
  // A default for the call below. The status has a meaning for the caller only when this function
  // returns false.
  status = kFailure;
  return ResolveGameFolder(run.parsed, ctx, me.c_str(), run.game, status);
}

namespace {

// The state behind the callbacks' void pointer. It belongs to RunPatchApply and lives until the
// messages after the run are written.
struct ApplyRun {
  Context& ctx;
  const WinePrefix* prefix = nullptr;
  bool dryRun = false;
  std::unique_ptr<Progress> progress;  // made once the totals are known
  // The running total at the last call, needed because the procedure reports totals and the bar
  // takes steps.
  std::uint64_t bytesShown = 0;
  // The entry the walk reached last: where it stopped when it failed.
  std::string entry, destination;
  bool entryIsFolder = false;
  std::uint64_t files = 0, bytes = 0;

  std::string HostText(const std::string& utf8Destination) const {
    // A drive the prefix does not have gives a fixed text instead of a path, so a listing can
    // still be finished.
    auto host = HostPathOf(prefix, utf8Destination);
    return host ? Printable(host->u8string()) : std::string("(no such drive)");
  }
};

void OnProgress(void* context, const PatchProgress& p) {
  auto& run = *static_cast<ApplyRun*>(context);
  // The total is first known here, so the bar is made on the first call. Until then, and
  // throughout a dry run, the pointer is null and its users have to test it.
  if (!run.progress) {
    run.progress = std::make_unique<Progress>(run.ctx.err, run.ctx.ShowProgress(), p.bytesTotal,
                                              run.ctx.env.terminalColumns);
  }
  // Turns totals into steps: after 300 a report of 500 advances the bar by 200. The totals must
  // not go back, because the difference is unsigned.
  run.progress->Advance(p.bytesDone - run.bytesShown);
  run.bytesShown = p.bytesDone;
}

void OnEntry(void* context, const PatchEntry& e) {
  auto& run = *static_cast<ApplyRun*>(context);
  run.entry = ToUtf8(e.entry);
  // Shown as host paths are: in UTF-8 a byte 0x5C is always "\" itself.
  for (char& c : run.entry) {
    if (c == '\\') c = '/';
  }
  // Keeps its "\" separators, unlike the entry above, because HostText takes the path in its
  // Windows form.
  run.destination = ToUtf8(e.destination);
  run.entryIsFolder = e.isFolder;
  if (run.progress && !e.isFolder) run.progress->Current(run.entry);
  if (!e.isFolder) {
    ++run.files;
    run.bytes += e.length;
  }
  // A dry run lists every entry it is told of, with or without -v; a real run does so only with
  // -v. Folders get a line without a size.
  if (!run.dryRun && !run.ctx.verbose) return;
  std::string line = "  " + Printable(run.entry);
  if (!e.isFolder) line += "  (" + SizeText(e.length) + ")";
  line += "  ->  " + run.HostText(run.destination);
  run.ctx.out << line << "\n";
}

}  // namespace

int RunPatchApply(const ParsedArgs& parsed, Context& ctx) {
  const char* const me = "erisa patch apply";
  PatcherRun command;
  int status = kFailure;
  if (!ReadPatcherRun(parsed, ctx, "patch apply", command, status)) return status;
  std::error_code ec;
  const auto& target = command.game.target;
  const auto& targetHost = command.game.targetHost;
  const auto& prefix = command.game.prefix;

  ApplyRun run{ctx};
  // Points into command, which therefore has to stay unchanged while run is in use. Null stands
  // for a run without a prefix.
  run.prefix = prefix ? &*prefix : nullptr;
  run.dryRun = command.parsed.Has("dry-run");

  PatchOptions options;
  // The options hold bare character pointers into command's strings, so those strings must not be
  // changed or moved before the procedure has returned.
  options.imagePath = command.imagePath.c_str();
  options.installFolder = target ? target->c_str() : nullptr;
  options.host = command.game.Host();
  options.dryRun = run.dryRun;
  options.onEntry = &OnEntry;
  // Without this callback no bar is made in a dry run, where no bytes are written.
  options.onProgress = run.dryRun ? nullptr : &OnProgress;
  options.context = &run;
  options.allOrNothing = true;
  PatchFailure failure;
  PatchPlanSummary plan;
  // Both are filled in by the procedure and read after it returns, to choose the messages.
  options.failure = &failure;
  options.plan = &plan;
  // Declared at this level because the options keep a bare pointer to it; made inside the block
  // below, it would be gone before the run.
  std::unique_ptr<ParallelStager> stager;
  if (!run.dryRun) {
    // Ctrl+C or a kill asking politely: the run puts every original back, then ends.
    platform::CatchStopRequests();
    options.stopRequested = &platform::StopRequested;
    // With one job no stager is set, and the procedure stages the files itself, one after the
    // other.
    if (command.parallel.jobs > 1) {
      // The stager gets the stop test as well, so its threads can notice a request too. Its
      // overflow goes to the system's temporary folder and not into the game's.
      stager.reset(new ParallelStager(command.parallel, command.patcher,
                                      SpoolFolder(fs::temp_directory_path(ec).u8string()),
                                      &platform::StopRequested));
      options.stager = stager.get();
    }
  }

  // The game's folder from the registry, read once: for the messages, and for the procedure,
  // which would otherwise read the registry again (it does when there is none: not installed).
  EString location;
  if (!target) {
    location = CPatchProcedure().FindInstallLocation(options.host);
    // The pointer leads into location, which is why that variable is declared outside the block
    // and has to outlive the run. An empty result leaves the option null.
    if (!location.IsEmpty()) options.installFolder = location;
  }
  const std::string folder = ToUtf8(static_cast<const char*>(location));

  PatchResult result;
  std::string archiveError;  // why the image holds no readable archive
  {
    CPatchProcedure procedure;
    // The line needs a folder to name. If the registry gave none it is left out, and the outcome
    // below explains why.
    if ((!folder.empty() || target) && !ctx.quiet) {
      std::string shown = target ? Printable(targetHost.u8string())
                                 : Printable(folder) + " (" + run.HostText(folder) + ")";
      ctx.out << (run.dryRun ? "Would patch " : "Patching ") << shown << "\n";
    }
    result = procedure.Run(options);
    // Copied here because the procedure object, and the text it hands out, end with this block.
    if (const char* text = procedure.ArchiveErrorText()) archiveError = text;
  }
  // Ends the bar before the messages that follow. There is none after a dry run, or after a
  // failure that came before the first progress report.
  if (run.progress) run.progress->Finish();
  const std::string message = ToUtf8(result.message);

  // Said only when the run recorded no failure. A dry run rolls nothing back and has its own
  // wording below.
  if (plan.journalFound && !run.dryRun && failure.problem == EPatchProblem::None) {
    ctx.err << me << ": an interrupted earlier run was rolled back first\n";
  }
  // Each case returns except NoPatchData, which leaves the switch for the message at the end of
  // the function.
  switch (result.outcome) {
    case EPatchOutcome::Applied:
      // In a dry run, Applied means that the checks passed. The figures come from the plan and say
      // what a real run would write.
      if (run.dryRun) {
        if (plan.journalFound)
          ctx.out << "An interrupted earlier run would be rolled back first.\n";
        if (plan.leftovers) {
          ctx.out << CountText(plan.leftovers, "temporary file", "temporary files")
                  << " of interrupted runs would be removed first.\n";
        }
        ctx.out << "Dry run: " << CountText(plan.files, "file", "files") << ", "
                << SizeText(plan.bytes) << " would be written, needing "
                << SizeText(plan.spaceNeeded) << " of free space; nothing was written.\n";
      } else if (!ctx.quiet) {
        ctx.out << message << "  (" << CountText(plan.files, "file", "files") << ", "
                << SizeText(plan.bytes) << ")\n";
      }
      return kSuccess;
    case EPatchOutcome::CopyFailed:
      if (run.dryRun) {
        // The verdict goes to both streams: to the standard output as the end of the listing, and
        // to the error stream so that it is seen when the listing is redirected.
        ctx.out << "Dry run: a real run would fail: " << FailureText(failure, run.prefix)
                << "; nothing was written.\n";
        ctx.err << me << ": a real run would fail: " << FailureText(failure, run.prefix) << "\n";
        return kFailure;
      }
      ctx.err << me << ": " << message << "\n"
              << me << ": " << FailureText(failure, run.prefix) << "\n";
      // Decides which promise can be made. While an original is still out of place the journal is
      // needed for recovery, so the user is told how to go on; otherwise the game is as it was
      // before.
      if (failure.rollbackIncomplete) {
        ctx.err
            << me
            << ": not every original could be put back yet; the journal stays in the game's folder:"
               " run 'erisa patch recover' (or this command again) once the cause is gone\n";
      } else {
        ctx.err << me << ": nothing was changed: every original is in place\n";
      }
      return kFailure;
    case EPatchOutcome::NotInstalled: ReportNotInstalled(ctx, me, run.prefix); return kNotInstalled;
    case EPatchOutcome::NoPatchData: break;
  }
  ctx.err << me << ": " << message << "\n" << me << ": ";
  // Looked at only now, to tell a patcher that is missing or not a regular file from one that was
  // found but gave no archive. Both end with the same status.
  if (!fs::is_regular_file(command.patcher, ec)) {
    ctx.err << "cannot open '" << Printable(command.patcher.u8string()) << "'\n";
  } else {
    ctx.err << "'" << Printable(command.patcher.u8string())
            << "' holds no readable patch archive (not a patcher, or damaged)"
            << LibraryReason(archiveError.c_str()) << "\n";
  }
  return kNoPatchData;
}

const CommandRow& PatchApplyRow() {
  // Built on the first call and kept for the program's life. The names "target" and "dry-run" are
  // looked up as text in this file, so a change here has to be made there too. Exactly one
  // argument is asked for, and ReadPatcherRun reads it as positional[0].
  static const CommandRow row{
      "patch apply",
      "patch apply PATCHER.exe",
      "apply a patcher to a game in a Wine prefix, natively",
      "Usage: erisa patch apply PATCHER.exe [--prefix DIR | --steam-appid N | --target DIR]\n"
      "                         [-j N] [--dry-run]\n"
      "\n"
      "Applies a patcher to the installed game as the patcher itself would, without running\n"
      "it: the game's folder is read from the registry of a Wine prefix and every file of\n"
      "the patch is copied into it, all or nothing: every file is staged beside its target\n"
      "first, and any failure (or Ctrl+C) puts every original back. Names are found as\n"
      "Windows finds them, whatever their case.\n",
      {{"prefix", 0, "DIR",
        "the Wine prefix the game is installed in; a Proton prefix may\n"
        "be named by its compatdata folder or by the pfx folder in it"},
       {"steam-appid", 0, "N",
        "the Proton prefix of Steam app N, looked for in every Steam\n"
        "library (steamapps/compatdata/N)"},
       {"target", 0, "DIR", "copy into this folder instead; the registry is not read"},
       {"jobs", 'j', "N",
        "stage the files on N threads (default: one per processor; 1:\n"
        "one after the other); the outcome and the messages are the same"},
       {"dry-run", 'n', nullptr,
        "list what would be written, check everything a real run checks\n"
        "before writing, and write nothing (exit 1 when a real run would\n"
        "fail)"},
       {"quiet", 'q', nullptr, "no progress bar, no 'Patching' line and no summary"},
       {"verbose", 'v', nullptr, "a line for every file as it is written"},
       {"help", 'h', nullptr, "show this text"}},
      "\n"
      "Without --prefix the prefix is $STEAM_COMPAT_DATA_PATH (set when Steam runs a tool in\n"
      "a game's prefix), else that of --steam-appid, else $WINEPREFIX, else ~/.wine.\n"
      "'erisa patch find PATCHER.exe' lists every prefix that has the game.\n"
      "\n"
      "Exit status: 0 applied, 1 failed (nothing changed), 2 bad usage, 3 the game is not\n"
      "installed, 4 no patch data in PATCHER.exe.\n"
      "See also 'erisa patch check' and 'erisa patch recover'.\n",
      {1, 1, {"give exactly one patcher (PATCHER.exe)"}, "give exactly one patcher (PATCHER.exe)"},
      &RunPatchApply};
  return row;
}

}  // namespace erisa
