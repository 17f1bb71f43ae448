// erisa patch find: every Wine or Proton prefix the tool can see that has the patcher's
// game installed, with the game's folder and the command that patches it, so that a player
// who does not know the game's Steam app id (or which prefix it went into) sees where it is.
#include <string>
#include <vector>

#include "patch/patch_procedure.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/host/prefix_locator.h"
#include "tools/erisa/host/wine_prefix.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/reasons.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

#ifndef _WIN32
// These match the exit statuses in the help text of PatchFindRow, so change both together. They
// exist only off Windows because the Windows branch does nothing but return a usage error.
constexpr int kNotInstalled = 3;
constexpr int kNoPatchData = 4;

// A word for a POSIX shell: as it is when nothing in it is special, else in single quotes.
std::string ShellWord(const std::string& text) {
  // Empty text counts as not plain, so it comes out as '' and remains an argument instead of
  // vanishing from the command line.
  bool plain = !text.empty();
  for (unsigned char c : text) {
    // Bytes from 0x80 up count as plain, which leaves UTF-8 names unquoted. The loop variable must
    // be unsigned for this, since a signed char is never that large. Whatever is not listed, such
    // as a space, '$' or '~', forces quotes.
    if (!(c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
          c == '@' || c == '%')) {
      plain = false;
    }
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote in the text closes the quoted part,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

}  // namespace

int RunPatchFind(const ParsedArgs& parsed, Context& ctx) {
#ifdef _WIN32
  (void)parsed;
  return UsageError(
      ctx, "patch find",
      "on Windows the game's folder is in the system's registry, not in a prefix; run the patcher");
#else
  const char* const me = "erisa patch find";
  std::error_code ec;
  // Kept as typed for the printed command; only the check below uses the absolute path.
  const std::string& given = parsed.positional[0];
  const fs::path patcher = fs::absolute(fs::u8path(given), ec);
  {
    // The procedure takes a path in the archive's encoding. When the path has no such form,
    // imagePath is empty and the open is not tried. The block ends this procedure's life before
    // the search, which makes its own.
    auto imagePath = ToArchiveName(patcher.u8string());
    CPatchProcedure procedure;
    if (!imagePath || procedure.OpenPatchArchive(imagePath->c_str()) != 0) {
      // The file itself is tested first, so a missing patcher is reported as such even when its
      // path could not be converted either.
      ctx.err << me << ": " << ToUtf8(CPatchProcedure::MessageText(EPatchOutcome::NoPatchData))
              << "\n"
              << me << ": '" << Printable(patcher.u8string()) << "' "
              << (!fs::is_regular_file(patcher, ec) ? "cannot be opened"
                  : !imagePath ? "has characters in its path that code page 932 cannot hold"
                               : "holds no readable patch archive (not a patcher, or damaged)" +
                                     LibraryReason(procedure.ArchiveErrorText()))
              << "\n";
      return kNoPatchData;
    }
  }

  std::vector<std::string> notes;
  const std::vector<SeenPrefix> seen = VisiblePrefixes(ctx.env, notes);
  for (const std::string& note : notes) ctx.Notes() << me << ": note: " << note << "\n";
  std::size_t opened = 0, found = 0;
  std::string lookedIn;
  for (const SeenPrefix& candidate : seen) {
    std::string error;
    // A candidate that does not open is skipped silently and not counted, so the totals below
    // speak only of prefixes really looked at.
    auto prefix = OpenWinePrefix(candidate.folder, error);
    if (!prefix) continue;  // no prefix there (yet)
    ++opened;
    lookedIn += (lookedIn.empty() ? "" : ", ") + Printable(candidate.folder.u8string());
    // A fresh procedure for each prefix keeps one lookup's result out of the next. It is given
    // only the prefix's root; the patcher's archive is not opened for it.
    CPatchProcedure procedure;
    const std::string root = prefix->root.u8string();
    const std::string folder =
        ToUtf8(static_cast<const char*>(procedure.FindInstallLocation(PatchHost{root.c_str()})));
    if (folder.empty()) continue;
    ++found;
    // The registry's answer alone counts as found. A drive the prefix lacks, or a folder that is
    // gone, only changes the remark in parentheses.
    auto host = HostPathOf(&*prefix, folder);
    std::string hostText =
        host ? Printable(host->u8string()) : "its drive is not one of the prefix's drives";
    if (host && !fs::is_directory(*host, ec)) hostText += ": no such folder";

    // --steam-appid when it leads back to this very folder (not to another library's).
    std::string how = "--prefix " + ShellWord(candidate.folder.u8string());
    if (!candidate.appId.empty()) {
      // Both are filled and dropped: if the id leads nowhere, the command just keeps --prefix.
      std::vector<std::string> ignored;
      std::string none;
      auto byId = FindSteamAppPrefix(candidate.appId, ctx.env, ignored, none);
      // This compares the folders themselves, not their spelling, so a path through a symbolic
      // link still matches. On an error it gives false, and --prefix stays.
      if (byId && fs::equivalent(byId->folder, candidate.folder, ec))
        how = "--steam-appid " + candidate.appId;
    }
    // Paths to be read go through Printable, but those in the command go through ShellWord, so
    // that the line can be pasted into a shell.
    ctx.out << candidate.label << ": " << Printable(candidate.folder.u8string()) << "\n"
            << "  the game: " << Printable(folder) << "  (" << hostText << ")\n"
            << "  apply:    erisa patch apply " << ShellWord(given) << " " << how << "\n";
  }
  if (found == 0) {
    ctx.err << me << ": " << ToUtf8(CPatchProcedure::MessageText(EPatchOutcome::NotInstalled))
            << "\n"
            << me << ": ";
    // Finding no prefix and finding prefixes without the game both return 3; only the text tells
    // them apart.
    if (opened == 0) {
      ctx.err << "no Wine or Proton prefix found (looked for $WINEPREFIX, ~/.wine,"
                 " $STEAM_COMPAT_DATA_PATH and the compatdata of every Steam library)\n";
    } else {
      ctx.err << "the registry of none of the " << opened << (opened == 1 ? " prefix" : " prefixes")
              << " names a folder for the game: " << lookedIn << "\n";
    }
    return kNotInstalled;
  }
  // With three candidates, of which two open and one has the game, this says 1 of the 2 prefixes.
  ctx.out << "The game is installed in " << found << " of the " << opened
          << (opened == 1 ? " prefix" : " prefixes") << " looked at.\n";
  return kSuccess;
#endif
}

const CommandRow& PatchFindRow() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const CommandRow row{
      "patch find",
      "patch find PATCHER.exe",
      "list the Wine and Proton prefixes that have the game",
      "Usage: erisa patch find PATCHER.exe\n"
      "\n"
      "Lists every prefix that has the patcher's game installed: $WINEPREFIX, ~/.wine,\n"
      "$STEAM_COMPAT_DATA_PATH, and the Proton prefix of every game in every Steam library\n"
      "(steamapps/compatdata/*, games added to Steam from outside included). For each: the\n"
      "prefix, the game's folder, and the 'erisa patch apply' command that patches it.\n",
      {{"quiet", 'q', nullptr, "no notes about places that could not be looked at"},
       {"verbose", 'v', nullptr, "every prefix with the game (as without it)"},
       {"help", 'h', nullptr, "show this text"}},
      "\n"
      "Exit status: 0 the game was found, 2 bad usage, 3 no prefix has the game,\n"
      "4 no patch data in PATCHER.exe.\n",
      {1, 1, {"give exactly one patcher (PATCHER.exe)"}, "give exactly one patcher (PATCHER.exe)"},
      &RunPatchFind};
  return row;
}

}  // namespace erisa
