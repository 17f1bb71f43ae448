// erisa patch build: gives a patcher stub its archive, an archive file or one packed from a
// folder by the tool's own create code. The image work is in tools/patchbuild.
#include "tools/erisa/commands/patch_build.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/replacement_file.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/engine/default_stub.h"
#include "tools/erisa/engine/patch_archive_check.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/progress.h"
#include "tools/patchbuild/streamed_patcher.h"

namespace fs = std::filesystem;

namespace erisa {

using patchbuild::kMaxPatcherBytes;
using patchbuild::kMaxStubBytes;

namespace {

// Builds a patcher in a fixed order: check the options, choose a stub and load it, pack or take
// the archive, check that, plan the new image, then stream it to a temporary file and move that
// into place. RunPatchBuild parses the arguments through the command table and hands over to
// PatchBuild, which does the work. The helpers before it measure files and word the messages. Each
// refusal returns before the final Commit, which is the step that gives the result its name. The
// scratch files belong to two ReplacementFile objects local to PatchBuild, so their lifetime
// follows the run on every way out.
std::string Mib(std::uint64_t bytes) { return GroupDigits(bytes >> 20) + " MiB"; }

// Shared ending of two refusals: the archive alone is too long, or the finished image is. Mib
// shifts right by 20 bits and drops the remainder, so 1,879,048,192 bytes read as exactly 1,792
// MiB, while a size that is no whole multiple is rounded down.
std::string Limit() {
  return "a patcher holds at most " + SizeText(kMaxPatcherBytes) + " (" + Mib(kMaxPatcherBytes) +
         "), the largest that starts as a 32-bit Windows program with room to spare: "
         "split the patch or use --encode auto";
}

// Turns the system's last error into text, so it belongs in the report of a platform call that has
// just failed: the two Create calls and Commit.
std::string Why() { return platform::SystemErrorText(platform::LastSystemError()); }

// Takes a UTF-8 path and replaces the content of `bytes`; an empty file gives an empty vector and
// true. It sets no limit of its own, so the caller measures the file with SizeOf first.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// False for a missing file, a folder or any other non-regular file, as well as when the length
// cannot be read. `size` has meaning only after true.
bool SizeOf(const std::string& path, std::uint64_t& size) {
  std::error_code ec;
  fs::path p = fs::u8path(path);
  if (!fs::is_regular_file(p, ec)) return false;
  size = fs::file_size(p, ec);
  return !ec;
}

}  // namespace

int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, Context& ctx,
                  const CheckArchive& check) {
  // The lambda brings in `pack` and `check`, for which a handler like the row's own, taking just
  // the parsed arguments and the context, has no room.
  return RunCommand(PatchBuildRow(), args, ctx,
                    [&](const ParsedArgs& parsed) { return PatchBuild(parsed, pack, ctx, check); });
}

// Cheap refusals come before costly ones: options, then file lengths, then the archive's content,
// and the image last. Keep that order when adding a check, so that a simple mistake is reported
// before packing or decoding starts.
int PatchBuild(const ParsedArgs& parsed, const PackFolder& pack, Context& ctx,
               const CheckArchive& check) {
  std::ostream& out = ctx.out;
  std::ostream& err = ctx.err;
  auto usage = [&](const std::string& why) { return UsageError(ctx, "patch build", why); };
  for (const char* name : {"stub", "from", "archive", "encode", "base", "output"}) {
    // Further down, an empty string stands for "not given". Without this test `--stub ""` would
    // quietly fall back to the installed stub instead of being refused.
    if (parsed.Has(name) && parsed.Get(name)->empty())
      return usage("--" + std::string(name) + " needs a value");
  }
  if (!parsed.Has("output")) return usage("missing -o OUT.exe");
  // Comparing the two flags refuses both bad cases at once: neither given (false == false) and
  // both given (true == true).
  if (parsed.Has("from") == parsed.Has("archive"))
    return usage("give one of --from DIR or --archive ARCHIVE");
  for (const char* name : {"encode", "base"}) {
    // An existing archive is embedded as it is, so these two would have no effect on it; refusing
    // them beats ignoring them silently.
    if (parsed.Has(name) && !parsed.Has("from"))
      return usage("--" + std::string(name) + " applies to --from only");
  }
  std::string stub_path = parsed.Get("stub").value_or("");
  // Empty here can only mean that --stub was left out. `looked` collects the places searched, so
  // that the message can list them.
  if (stub_path.empty()) {
    std::vector<std::string> looked;
    stub_path = FindDefaultStub(&looked);
    if (stub_path.empty()) {
      err << "erisa patch build: no --stub given and no stub installed with erisa (looked for";
      for (const std::string& l : looked) err << " " << l;
      err << ")\n";
      return kBadUsage;
    }
    ctx.Notes() << "erisa patch build: using the stub " << stub_path << "\n";
  }
  const std::string from = parsed.Get("from").value_or("");
  std::string archive_path = parsed.Get("archive").value_or("");
  const std::string output = parsed.Get("output").value_or("");
  // Replacing the stub or the archive with the patcher would lose what it is built from.
  for (const auto& [input, what] : {std::pair{stub_path, "stub"}, {archive_path, "archive"}}) {
    // The comparison is by file identity, not spelling, so `./a.exe` and `a.exe` count as the same
    // file. If the output does not exist yet, the call reports an error through `ec` and returns
    // false, which is the normal case. With --from, archive_path is still empty and is skipped.
    std::error_code ec;
    if (!input.empty() && fs::equivalent(fs::u8path(input), fs::u8path(output), ec))
      return usage("-o " + Printable(output) + " is the " + what +
                   " itself: write the patcher to another file");
  }
  PackOptions options;
  options.encode = parsed.Get("encode").value_or("");
  options.base = parsed.Get("base").value_or("");
  options.verbose = ctx.verbose;
  options.output = output;

  std::uint64_t stub_size = 0;
  std::vector<std::uint8_t> stub;
  // The length is taken before the content, so an oversized file is refused without being loaded
  // into memory.
  if (!SizeOf(stub_path, stub_size)) {
    err << "erisa patch build: cannot read the stub " << stub_path << "\n";
    return kFailure;
  }
  // A stub of exactly kMaxStubBytes still passes.
  if (stub_size > kMaxStubBytes) {
    err << "erisa patch build: the stub " << stub_path << " is " << SizeText(stub_size)
        << "; a patcher program is at most " << Mib(kMaxStubBytes)
        << " (give the stub, not a patcher built from it)\n";
    return kFailure;
  }
  if (!ReadWhole(stub_path, stub)) {
    err << "erisa patch build: cannot read the stub " << stub_path << "\n";
    return kFailure;
  }

  // A packed archive is a scratch file beside the output, under a name no one can guess,
  // removed when the run ends.
  platform::ReplacementFile packed;
  // `packed` is declared outside this block because the scratch file has to last until
  // WriteStreamedPatcher has read it. It is never committed, since it is input and not a result.
  if (!from.empty()) {
    if (!packed.Create(output, ".archive")) {
      err << "erisa patch build: cannot pack " << from << ": cannot create a scratch file beside "
          << output << ": " << Why() << "\n";
      return kFailure;
    }
    // `pack` is given a path and not a handle, so the handle opened by Create is given up first;
    // the file keeps its temporary name.
    packed.Close();
    std::string error = pack(from, options, packed.TemporaryPath());
    if (!error.empty()) {
      err << "erisa patch build: cannot pack " << from << ": " << error << "\n";
      return kFailure;
    }
    // From here on a packed archive and a given one take the same path through the checks and the
    // copy.
    archive_path = packed.TemporaryPath();
  }
  // For messages: the scratch file's name would mean nothing to the user, so the packed folder is
  // named instead.
  const std::string shown_archive = from.empty() ? archive_path : "packed from " + from;
  std::uint64_t archive_size = 0;
  if (!SizeOf(archive_path, archive_size)) {
    err << "erisa patch build: cannot read the archive (" << shown_archive << ")\n";
    return kFailure;
  }
  // Known from the length alone, before a byte of the archive is read.
  if (archive_size > kMaxPatcherBytes) {
    err << "erisa patch build: the archive (" << shown_archive << ") is " << SizeText(archive_size)
        << "; " << Limit() << "\n";
    return kFailure;
  }
  // An empty `check` converts to false and selects PatchArchiveProblem. This runs after the length
  // test because decoding every entry is far dearer than asking for a size.
  if (std::string problem = check ? check(archive_path) : PatchArchiveProblem(archive_path);
      !problem.empty()) {
    err << "erisa patch build: "
        << (from.empty() ? "'" + archive_path + "'" : "the archive packed from " + from) << ": "
        << problem << "\n";
    return kFailure;
  }

  patchbuild::StreamedImage plan;
  // Planning needs the stub's bytes but just the length of the archive. The plan holds the head
  // and tail in memory and leaves a gap of streamed_size between them for the copy to fill.
  std::string error = patchbuild::PlanStreamedArchive(stub, archive_size, plan);
  if (!error.empty()) {
    err << "erisa patch build: " << stub_path << ": " << error << "\n";
    return kFailure;
  }
  // The archive passing on its own is not enough, as the stub's parts count too. With a limit of
  // 1,879,048,192, a head of 300,000, a streamed part of 1,879,000,000 and a tail of 4,096 make
  // 1,879,304,096 and are refused.
  std::uint64_t image_size = plan.head.size() + plan.streamed_size + plan.tail.size();
  if (image_size > kMaxPatcherBytes) {
    err << "erisa patch build: the patcher would be " << SizeText(image_size) << "; " << Limit()
        << "\n";
    return kFailure;
  }
  if (plan.info.removed_signature)
    ctx.Notes()
        << "erisa patch build: note: the stub's signature no longer matched and was removed; "
           "sign "
        << output << " instead\n";

  // The patcher is made beside OUT.exe and takes its name only when complete.
  platform::ReplacementFile written;
  if (!written.Create(output, ".tmp")) {
    err << "erisa patch build: cannot write the patcher " << output
        << ": cannot create it: " << Why() << "\n";
    return kFailure;
  }
  std::unique_ptr<Progress> bar;  // made once the patcher's size is known
  std::uint64_t shown = 0;
  // The writer reports running totals while Advance takes increments, so `shown` remembers the
  // last total: reports of 4 and then 10 advance the bar by 4 and then 6.
  auto progress = [&](std::uint64_t done, std::uint64_t total, bool ended) {
    if (!bar)
      bar = std::make_unique<Progress>(ctx.err, ctx.ShowProgress(), total, ctx.env.terminalColumns);
    bar->Advance(done - shown);
    shown = done;
    if (ended) bar->Finish();
  };
  error = patchbuild::WriteStreamedPatcher(plan, archive_path, written.Handle(), progress);
  // A packed archive is a scratch file: messages name the folder it was packed from.
  for (std::size_t at = from.empty() ? std::string::npos : error.find(archive_path);
       at != std::string::npos; at = error.find(archive_path, at))
    error.replace(at, archive_path.size(), "packed from " + from);
  if (!error.empty()) {
    err << "erisa patch build: cannot write the patcher " << output << ": " << error << "\n";
    return kFailure;
  }
  // Until this succeeds the new patcher exists only under its temporary name, so the summary must
  // stay after it.
  if (!written.Commit()) {
    err << "erisa patch build: cannot move the patcher into place as " << output << ": " << Why()
        << "\n";
    return kFailure;
  }
  if (!ctx.quiet)
    out << output << ": " << (plan.replaced ? "replaced" : "added") << " the archive ("
        << SizeText(archive_size) << ")"
        << (plan.info.moved_section ? "; resources moved to a new last section" : "") << "\n";
  return kSuccess;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The option names must match the strings PatchBuild looks up, and the two zeros allow no
// positional argument. The size in the help is typed by hand and has to follow kMaxPatcherBytes if
// that changes.
const CommandRow& PatchBuildRow() {
  static const CommandRow row{
      "patch build",
      "patch build --from DIR ...",
      "give a patcher stub its archive (-o OUT.exe)",
      "Usage: erisa patch build [OPTIONS] (--from DIR | --archive ARCHIVE) -o OUT.exe\n"
      "\n"
      "Writes OUT.exe: the patcher stub with the archive as its RT_RCDATA/IDR_ARCHIVE resource.\n"
      "Every other resource of the stub is kept. A patcher holds at most 1,792 MiB, the\n"
      "largest that starts as a 32-bit Windows program with room to spare. The patcher knows\n"
      "no password but the cipher's built-in one, so every entry of the archive is decoded\n"
      "once without a password before it is embedded; an archive it cannot read, or an entry\n"
      "whose name Windows cannot create (<>\"|?*, a final dot or space, CON, aux.txt), is\n"
      "refused, naming the entry. ERISA_PASSWORD is never used, with --from either.\n",
      {{"stub", 0, "PATCHER.exe",
        "the patcher program to start from (default: the stub installed\n"
        "with erisa, ../share/erisa/patch.exe or patch.exe beside it)"},
       {"from", 0, "DIR", "pack DIR into the archive first, as `erisa create` does"},
       {"archive", 0, "ARCHIVE", "use an existing archive file (not a patcher)"},
       {"encode", 0, "TYPE",
        "how --from stores its files (as for `erisa create`; auto codes\n"
        "a file only when that makes it smaller)"},
       {"base", 0, "OLD_DIR",
        "--from takes only the files that differ from the same path in\n"
        "OLD_DIR or that OLD_DIR lacks (a patch from the last release)"},
       {"output", 'o', "OUT.exe", "where to write the patcher"},
       {"quiet", 'q', nullptr, "no notes (which stub is used) and no summary line"},
       {"verbose", 'v', nullptr, "list the files --base left out"},
       {"help", 'h', nullptr, "show this text"}},
      "",
      {0, 0, {}},
      &RunPatchBuildWithCreate};
  return row;
}

}  // namespace erisa
