// erisa patch apply: runs a patcher's own procedure natively, so that a Linux player can
// patch a game installed in a Wine or Proton prefix without running the patcher itself.
#include <cstdint>
#include <memory>
#include <string>

#include "app/patch/patch_procedure.h"
#include "tools/erisa/commands.h"
#include "tools/erisa/prefix_locator.h"
#include "tools/erisa/support.h"
#include "tools/erisa/wine_prefix.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

const char kApplyUsage[] =
    "Usage: erisa patch apply PATCHER.exe [--prefix DIR | --steam-appid N | --target DIR]\n"
    "                         [--dry-run]\n"
    "\n"
    "Applies a patcher to the installed game as the patcher itself would, without running\n"
    "it: the game's folder is read from the registry of a Wine prefix and every file of\n"
    "the patch is copied into it.\n"
    "\n"
    "  --prefix DIR       the Wine prefix the game is installed in; a Proton prefix may be\n"
    "                     named by its compatdata folder or by the pfx folder inside it\n"
    "  --steam-appid N    the Proton prefix of Steam app N, looked for in every Steam\n"
    "                     library (steamapps/compatdata/N)\n"
    "  --target DIR       copy into this folder instead; the registry is not read\n"
    "  --dry-run          list what would be written, and write nothing\n"
    "\n"
    "Without --prefix the prefix is $STEAM_COMPAT_DATA_PATH (set when Steam runs a tool in\n"
    "a game's prefix), else that of --steam-appid, else $WINEPREFIX, else ~/.wine.\n"
    "'erisa patch find PATCHER.exe' lists every prefix that has the game.\n"
    "\n"
    "Exit status: 0 applied, 1 failed, 2 bad usage, 3 the game is not installed,\n"
    "4 no patch data in PATCHER.exe.\n";

// The help text promises these two numbers to callers, so it has to change along with them.
constexpr int kNotInstalled = 3;
constexpr int kNoPatchData = 4;

// Code page 932, as every literal here: shown through toUtf8.
const char kInstallKeyText[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ポルカミナ";

// A host path as the library takes it: code page 932, which must give back the same name.
std::optional<std::string> LibraryPath(const fs::path& path, std::string& error) {
  // The search is done in UTF-8, before the conversion: in code page 932 the byte 0x5C can also be
  // the second half of a two-byte character, which would be taken for a separator.
  const std::string utf8 = path.u8string();
#ifndef _WIN32
  // The library reads "\" as a folder separator on every target.
  if (utf8.find('\\') != std::string::npos) {
    error = "'" + printable(utf8) + "' has a \"\\\" in it, which the patcher reads as a folder separator";
    return std::nullopt;
  }
#endif
  auto sjis = toArchiveName(utf8);
  if (!sjis) error = "'" + printable(utf8) + "' has characters that code page 932 cannot hold";
  return sjis;
}

// Puts a comma before every third digit from the right: 1234567 has 7 digits, so commas go in at 4
// and then at 1, giving 1,234,567. Working from the right keeps the positions still to come valid,
// and stopping at 0 keeps a comma off the front of 123456.
std::string SizeText(std::uint64_t bytes) {
  std::string digits = std::to_string(bytes);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits + (bytes == 1 ? " byte" : " bytes");
}

// State shared between the command and its two callbacks, which get its address back as their
// context pointer. OnEntry records each entry as it is reached, so StopReason can name the last
// one after a failure. It has to outlive the procedure's run.
struct ApplyRun {
  Context& ctx;
  const WinePrefix* prefix = nullptr;
  bool dryRun = false;
  std::unique_ptr<Progress> progress;  // made once the totals are known
  std::uint64_t bytesShown = 0;
  // The entry the walk reached last: where it stopped when it failed.
  std::string entry, destination;
  bool entryIsFolder = false;
  std::uint64_t files = 0, bytes = 0;
  bool missingFolderSeen = false;

  std::string HostText(const std::string& utf8Destination) const {
    auto host = HostPathOf(prefix, utf8Destination);
    return host ? printable(host->u8string()) : std::string("(no such drive)");
  }
};

// The procedure reports a running total while advance() takes a step, so the difference is passed
// on: totals of 100 and then 250 advance by 100 and 150. The display is made on the first call, so
// a run that ends earlier has none.
void OnProgress(void* context, const PatchProgress& p) {
  auto& run = *static_cast<ApplyRun*>(context);
  if (!run.progress) {
    run.progress = std::make_unique<Progress>(run.ctx.err, run.ctx.env.progress, p.bytesTotal);
  }
  run.progress->advance(p.bytesDone - run.bytesShown);
  run.bytesShown = p.bytesDone;
}

// Gets folders as well as files, but only files add to the totals of the closing message. A real
// run just records the entry; a dry run prints its line too.
void OnEntry(void* context, const PatchEntry& e) {
  auto& run = *static_cast<ApplyRun*>(context);
  run.entry = toUtf8(e.entry);
  // Shown as host paths are: in UTF-8 a byte 0x5C is always "\" itself.
  for (char& c : run.entry) {
    if (c == '\\') c = '/';
  }
  run.destination = toUtf8(e.destination);
  run.entryIsFolder = e.isFolder;
  if (!e.isFolder) {
    ++run.files;
    run.bytes += e.length;
  }
  if (!run.dryRun) return;
  std::string line = "  " + printable(run.entry);
  if (!e.isFolder) line += "  (" + SizeText(e.length) + ")";
  line += "  ->  " + run.HostText(run.destination);
  // A real run writes no folder: the first file in a missing one stops it.
  std::error_code ec;
  auto host = HostPathOf(run.prefix, run.destination);
  // Only the first such file is marked, because a real run would get no further. A destination on
  // an unknown drive counts as a missing folder, and testing `host` first keeps parent_path() away
  // from an empty value.
  if (!e.isFolder && !run.missingFolderSeen && (!host || !fs::is_directory(host->parent_path(), ec))) {
    line += "  [its folder does not exist: a real run stops here]";
    run.missingFolderSeen = true;
  }
  run.ctx.out << line << "\n";
}

// Why the walk stopped, as far as the host can tell.
std::string StopReason(const ApplyRun& run) {
  if (run.entry.empty()) return "the patch's first folder could not be read";
  std::string where = printable(run.entry) + " (" + run.HostText(run.destination) + ")";
  if (run.entryIsFolder) return "stopped at the folder " + where + ": the patch's folder could not be read";
  auto host = HostPathOf(run.prefix, run.destination);
  std::error_code ec;
  if (!host) return "stopped at " + where + ": its drive is not one of the prefix's drives";
  if (!fs::is_directory(host->parent_path(), ec)) {
    return "stopped at " + where + ": its folder does not exist (the patch creates no folders)";
  }
  return "stopped at " + where + ": it could not be read from the patch or written";
}

}  // namespace

// Settles the patcher's path and then the target or the prefix before the procedure runs, so bad
// options and unusable paths are refused ahead of any copying. Afterwards it turns the outcome
// into messages and an exit status.
int PatchApplyCommand(const std::vector<std::string>& args, Context& ctx) {
  const char* const me = "erisa patch apply";
  ParsedArgs parsed = ParseArgs(args, {{"prefix", 0, true}, kSteamAppIdOption, {"target", 0, true}, {"dry-run", 'n', false}});
  if (parsed.help) {
    ctx.out << kApplyUsage;
    return kSuccess;
  }
  auto usage = [&](const std::string& why) { return UsageError(ctx, "patch apply", why); };
  if (!parsed.error.empty()) return usage(parsed.error);
  if (parsed.positional.size() != 1) return usage("give exactly one patcher (PATCHER.exe)");
  if (parsed.has("prefix") && parsed.has("target")) {
    return usage("--target names the game's folder itself, so no prefix is read: give one of them");
  }
  if (parsed.has("prefix") && parsed.get("prefix")->empty()) return usage("--prefix needs a folder");
  if (parsed.has("target") && parsed.get("target")->empty()) return usage("--target needs a folder");
  if (std::string why = PrefixOptionProblem(parsed); !why.empty()) return usage(why);
#ifdef _WIN32
  if (parsed.has("prefix")) {
    return usage("--prefix has no meaning on Windows: the system's registry and drives apply; run without it");
  }
#endif

  auto fail = [&](const std::string& why) {
    ctx.err << me << ": " << why << "\n";
    return static_cast<int>(kFailure);
  };
  std::error_code ec;
  std::string error;
  const fs::path patcher = fs::absolute(fs::u8path(parsed.positional[0]), ec);
  auto imagePath = LibraryPath(patcher, error);
  if (!imagePath) return fail(error);

  // The target is kept in two forms: targetHost for checks and messages, and `target` in code page
  // 932 for the procedure.
  std::optional<std::string> target;
  fs::path targetHost;
  if (auto t = parsed.get("target")) {
    targetHost = fs::absolute(fs::u8path(*t), ec);
    if (!fs::is_directory(targetHost, ec)) return fail("'" + printable(*t) + "' is not a folder");
    target = LibraryPath(targetHost, error);
    if (!target) return fail(error);
  }

  std::optional<WinePrefix> prefix;
#ifndef _WIN32
  if (!target) {
    prefix = UseChosenPrefix(parsed, ctx, me, error);
    if (!prefix) return fail(error);
  }
#endif

  ApplyRun run{ctx};
  // Null with --target and on Windows. HostPathOf then works without a drive map, which suits a
  // Linux target, whose path has no drive letter.
  run.prefix = prefix ? &*prefix : nullptr;
  run.dryRun = parsed.has("dry-run");

  PatchOptions options;
  // c_str() points into imagePath and, below, into `target`, so both strings are left untouched
  // until Run has returned.
  options.imagePath = imagePath->c_str();
  options.installFolder = target ? target->c_str() : nullptr;
  options.dryRun = run.dryRun;
  options.onEntry = &OnEntry;
  // A dry run has no copying to show progress for; its totals still add up through OnEntry.
  options.onProgress = run.dryRun ? nullptr : &OnProgress;
  options.context = &run;

  // The folder as the procedure will see it, for the messages.
  std::string folder;
  // Looked up ahead of the run so that the folder can be announced before the first entry is
  // listed. An empty result is no error yet: the heading is left out and the outcome of Run
  // decides what is reported.
  if (!target) {
    CPatchProcedure finder;
    folder = toUtf8(static_cast<const char*>(finder.FindInstallLocation()));
  }

  // Set up before Run and kept to the end of the function, because libraryReason draws on it once
  // the run has failed.
  TraceCapture trace;
  PatchResult result;
  {
    CPatchProcedure procedure;
    if (!folder.empty() || target) {
      std::string shown = target ? printable(targetHost.u8string())
                                 : printable(folder) + " (" + run.HostText(folder) + ")";
      ctx.out << (run.dryRun ? "Would patch " : "Patching ") << shown << "\n";
    }
    result = procedure.Run(options);
  }
  // Ended before the messages below, which may go to the same error stream. No display exists if
  // OnProgress was never called.
  if (run.progress) run.progress->finish();
  const std::string message = toUtf8(result.message);

  switch (result.outcome) {
    case EPatchOutcome::Applied:
      // A dry run that gets through also ends as Applied, so it needs wording of its own and the
      // procedure's message is not shown.
      if (run.dryRun) {
        ctx.out << "Dry run: " << run.files << (run.files == 1 ? " file, " : " files, ")
                << SizeText(run.bytes) << " would be written; nothing was written.\n";
      } else {
        ctx.out << message << "  (" << run.files << (run.files == 1 ? " file, " : " files, ")
                << SizeText(run.bytes) << ")\n";
      }
      return kSuccess;
    case EPatchOutcome::CopyFailed:
      ctx.err << me << ": " << message << "\n"
              << me << ": " << StopReason(run) << libraryReason(trace) << "\n";
      return kFailure;
    case EPatchOutcome::NotInstalled:
      ctx.err << me << ": " << message << "\n" << me << ": ";
      // Naming the prefix shows which one was consulted, which matters when it was picked by
      // default rather than with --prefix.
      if (prefix) {
        ctx.err << "the registry of the Wine prefix '" << printable(prefix->root.u8string())
                << "' names no folder for the game (" << toUtf8(kInstallKeyText)
                << ", InstallLocation); name the prefix it was installed in with --prefix, or"
                   " its folder with --target\n";
      } else {
        ctx.err << "the registry names no folder for the game (" << toUtf8(kInstallKeyText)
                << ", InstallLocation); name its folder with --target\n";
      }
      return kNotInstalled;
    case EPatchOutcome::NoPatchData:
      // Leaves the switch instead of returning, so an outcome not listed above would also end in
      // the report below.
      break;
  }
  ctx.err << me << ": " << message << "\n" << me << ": ";
  // One outcome covers both cases; asking the host separates a path that names no regular file
  // from a file without a readable archive.
  if (!fs::is_regular_file(patcher, ec)) {
    ctx.err << "cannot open '" << printable(patcher.u8string()) << "'\n";
  } else {
    ctx.err << "'" << printable(patcher.u8string())
            << "' holds no readable patch archive (not a patcher, or damaged)" << libraryReason(trace)
            << "\n";
  }
  return kNoPatchData;
}

}  // namespace erisa
