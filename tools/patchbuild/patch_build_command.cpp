/*
 * Builds a patcher by joining a stub program and an archive, packing the archive from a folder
 * first when asked. The command checks its arguments, loads the stub into memory, measures and
 * checks the archive, and then plans an image with a head, a gap for the archive and a tail. The
 * archive itself is copied block by block into that gap, so it is not held in memory whole. The
 * result goes to a temporary file beside the output and is moved into place as the last step, so a
 * failure before that leaves an existing output as it was.
 */
#include "tools/patchbuild/patch_build_command.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "tools/patchbuild/pe_image.h"

namespace fs = std::filesystem;

namespace patchbuild {

namespace {

const char kUsage[] =
    "Usage: erisa patch build [--stub PATCHER.exe] (--from DIR | --archive ARCHIVE)\n"
    "                         [--encode TYPE] [--base OLD_DIR [-v]] -o OUT.exe\n"
    "\n"
    "Writes OUT.exe: the patcher stub with the archive as its RT_RCDATA/IDR_ARCHIVE resource.\n"
    "Every other resource of the stub is kept. A patcher holds at most 1,792 MiB, the\n"
    "largest that starts as a 32-bit Windows program with room to spare.\n"
    "\n"
    "  --stub PATCHER.exe  the patcher program to start from (default: the stub installed\n"
    "                      with erisa, ../share/erisa/patch.exe or patch.exe beside it)\n"
    "  --from DIR          pack DIR into the archive first, as `erisa create` does\n"
    "  --archive ARCHIVE   use an existing archive file (not a patcher)\n"
    "  --encode TYPE       how --from stores its files (as for `erisa create`; auto codes a\n"
    "                      file only when that makes it smaller)\n"
    "  --base OLD_DIR      --from takes only the files that differ from the same path in\n"
    "                      OLD_DIR or that OLD_DIR lacks (a patch from the last release)\n"
    "  -v, --verbose       list the files --base left out\n"
    "  -o OUT.exe          where to write the patcher\n"
    "\n"
    "The patcher knows no password but the cipher's built-in one, so every entry of the\n"
    "archive is decoded once without a password before it is embedded; an archive it cannot\n"
    "read is refused, naming the entry. ERISA_PASSWORD is never used, with --from either.\n";

// One MiB: the size of the copy buffer and the most that is passed to a single write, which also
// keeps each count within 32 bits.
constexpr std::size_t kBlock = 1 << 20;

// Rounds down to whole MiB: 1,572,864 bytes show as "1 MiB".
std::string Mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

std::string Limit() {
  return "a patcher holds at most " + std::to_string(kMaxPatcherBytes) + " bytes (" + Mib(kMaxPatcherBytes) +
         "), the largest that starts as a 32-bit Windows program with room to spare: split the patch "
         "or use --encode auto";
}

// Reads the system's last error, so it must be called straight after the failing call, before
// another system call can replace that error.
std::string Why() { return platform::SystemErrorText(platform::LastSystemError()); }

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Accepts regular files only, so a folder or a device counts as unreadable. `size` is meaningful
// only when this returns true.
bool SizeOf(const std::string& path, std::uint64_t& size) {
  std::error_code ec;
  fs::path p = fs::u8path(path);
  if (!fs::is_regular_file(p, ec)) return false;
  size = fs::file_size(p, ec);
  return !ec;
}

// A scratch file, removed when this goes away unless kept.
class Scratch {
 public:
  // Takes charge of a path without creating the file, so it can be set up before the work that
  // writes there. The destructor ignores errors, because the file may not exist and a destructor
  // must not throw.
  explicit Scratch(std::string path) : path_(std::move(path)) {}
  ~Scratch() {
    std::error_code ec;
    if (!kept_) fs::remove(fs::u8path(path_), ec);
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

// Writes the head, `streamed_size` bytes of the archive and the tail in that order, then goes back
// to fill in the checksum. Returns "" on success. On failure it returns the reason and removes its
// own file, so the caller has nothing to clean up.
std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 const std::string& temporary) {
  // Host paths (UTF-8): the output may be named in characters that code page 932 lacks.
  platform::FileHandle file = platform::FileOpenHostPath(temporary, platform::kFileAccessWrite, 0,
                                                         platform::FileCreation::kCreateNew);
  // Returns before the removal below: with kCreateNew the failure may mean that a file of this
  // name already exists, and that file belongs to someone else.
  if (file == platform::kInvalidFile) return "cannot create it: " + Why();
  std::string error;
  // Does nothing once `error` is set, so the calls below need no check of their own after each
  // write. A short write counts as a failure.
  auto put = [&](const std::uint8_t* bytes, std::size_t count) {
    while (error.empty() && count) {
      std::uint32_t part = static_cast<std::uint32_t>(std::min<std::size_t>(count, kBlock));
      std::uint32_t done = platform::FileWrite(file, bytes, part);
      if (done != part) {
        error = "writing failed: " + Why();
        break;
      }
      bytes += part;
      count -= part;
    }
  };
  // The bytes are summed in the order they are written, which saves a second pass over the file.
  // Without a checksum offset the sum is still built, but it is not stored.
  ImageChecksum sum(plan.checksum_offset.value_or(0));
  sum.Add(plan.head.data(), plan.head.size());
  put(plan.head.data(), plan.head.size());

  std::filebuf in;
  // With nothing to stream, the archive is not opened at all.
  if (plan.streamed_size && !in.open(fs::u8path(archive_path), std::ios::in | std::ios::binary))
    error = "cannot read the archive " + archive_path;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlock]);
  // An archive of 2.5 MiB passes through as blocks of 1, 1 and 0.5 MiB. `left` falls only after a
  // block was read in full.
  for (std::uint64_t left = plan.streamed_size; error.empty() && left;) {
    std::streamsize want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock));
    std::streamsize got = in.sgetn(reinterpret_cast<char*>(block.get()), want);
    // The plan was laid out for a fixed archive length, so fewer bytes would shift the tail away
    // from where the head expects it.
    if (got != want) {
      error = "the archive " + archive_path + " became shorter while it was read";
      break;
    }
    sum.Add(block.get(), static_cast<std::size_t>(got));
    put(block.get(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  // The loop stops at the planned length, so one more read tells whether the archive has grown
  // since it was measured. Without it a cut-off archive would be embedded with no error.
  if (error.empty() && plan.streamed_size && in.sgetc() != std::filebuf::traits_type::eof())
    error = "the archive " + archive_path + " grew while it was read";
  sum.Add(plan.tail.data(), plan.tail.size());
  put(plan.tail.data(), plan.tail.size());

  // The value is known only once the tail has been summed, hence the seek back into bytes already
  // written.
  if (error.empty() && plan.checksum_offset) {
    std::uint32_t value = sum.Value();
    // Least significant byte first, whatever the host's byte order: 0x00012345 is stored as 45 23
    // 01 00.
    std::uint8_t field[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::uint64_t at = 0;
    if (!platform::FileSeek(file, static_cast<std::int64_t>(*plan.checksum_offset), 0, &at))
      error = "writing failed: " + Why();
    put(field, 4);
  }
  // Closed before the removal here and before the caller moves the file, since Windows can refuse
  // either while a handle is open.
  platform::FileClose(file);
  // Only what was created here is removed.
  if (!error.empty()) {
    std::error_code ec;
    fs::remove(fs::u8path(temporary), ec);
  }
  return error;
}

// Returns 0 on success or for help, 2 for wrong usage and 1 when the work itself fails. Checks run
// from cheap to costly: arguments, sizes, packing, the archive check, the plan and then the
// writing.
int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, std::ostream& out,
                  std::ostream& err, const CheckArchive& check) {
  std::string stub_path, from, archive_path, output;
  PackOptions options;
  bool have_encode = false, have_base = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    if (a == "-v" || a == "--verbose") {
      options.verbose = true;
      continue;
    }
    // Points at the string the option fills, so one piece of code below handles every option with
    // a value. An option given twice keeps its last value.
    std::string* value = a == "--stub"      ? &stub_path
                         : a == "--from"    ? &from
                         : a == "--archive" ? &archive_path
                         : a == "--encode"  ? &options.encode
                         : a == "--base"    ? &options.base
                         : (a == "-o" || a == "--output") ? &output
                                                          : nullptr;
    if (!value) {
      err << "erisa patch build: unknown option '" << a << "'\n" << kUsage;
      return 2;
    }
    // Empty values are refused here, which lets the later tests read an empty string as "not
    // given".
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      err << "erisa patch build: " << a << " needs a value\n";
      return 2;
    }
    // Recorded apart from the values, so the test below depends on what was typed and not on what
    // PackOptions holds.
    if (a == "--encode") have_encode = true;
    if (a == "--base") have_base = true;
    *value = args[++i];
  }
  // The two emptiness tests are equal when both sources are given or neither is, so this demands
  // exactly one.
  if (stub_path.empty() || output.empty() || from.empty() == archive_path.empty()) {
    err << "erisa patch build: give --stub, -o and one of --from or --archive\n" << kUsage;
    return 2;
  }
  if ((have_encode || have_base || options.verbose) && from.empty()) {
    err << "erisa patch build: " << (have_encode ? "--encode" : have_base ? "--base" : "-v")
        << " applies to --from only\n";
    return 2;
  }

  std::uint64_t stub_size = 0;
  std::vector<std::uint8_t> stub;
  if (!SizeOf(stub_path, stub_size)) {
    err << "erisa patch build: cannot read the stub " << stub_path << "\n";
    return 1;
  }
  // Tested before the stub is loaded, so an oversized file is never read into memory.
  if (stub_size > kMaxStubBytes) {
    err << "erisa patch build: the stub " << stub_path << " is " << stub_size
        << " bytes; a patcher program is at most " << Mib(kMaxStubBytes)
        << " (give the stub, not a patcher built from it)\n";
    return 1;
  }
  if (!ReadWhole(stub_path, stub)) {
    err << "erisa patch build: cannot read the stub " << stub_path << "\n";
    return 1;
  }

  // Scratch files lie beside the output, under names no one can guess.
  const std::string scratch_base = output + "." + platform::RandomName();
  // Declared at function level so that the packed archive lasts until it has been copied into the
  // patcher, and is removed on every return after that.
  std::unique_ptr<Scratch> packed;
  if (!from.empty()) {
    // Set up before packing starts, so a half-written archive is removed when `pack` fails.
    packed.reset(new Scratch(scratch_base + ".archive"));
    std::string error = pack(from, options, packed->path());
    if (!error.empty()) {
      err << "erisa patch build: cannot pack " << from << ": " << error << "\n";
      return 1;
    }
    archive_path = packed->path();
  }
  // For messages: after packing, archive_path names a scratch file the user never typed, so the
  // source folder is shown instead.
  const std::string shown_archive = from.empty() ? archive_path : "packed from " + from;
  std::uint64_t archive_size = 0;
  if (!SizeOf(archive_path, archive_size)) {
    err << "erisa patch build: cannot read the archive " << archive_path << "\n";
    return 1;
  }
  // Known from the length alone, before a byte of the archive is read.
  if (archive_size > kMaxPatcherBytes) {
    err << "erisa patch build: the archive (" << shown_archive << ") is " << archive_size << " bytes; "
        << Limit() << "\n";
    return 1;
  }
  // An empty `check` skips this step. It runs before planning, so a refused archive costs no
  // output file.
  if (std::string problem = check ? check(archive_path) : ""; !problem.empty()) {
    err << "erisa patch build: "
        << (from.empty() ? "'" + archive_path + "'" : "the archive packed from " + from) << ": "
        << problem << "\n";
    return 1;
  }

  StreamedImage plan;
  // Planning needs only the archive's length; its bytes are first copied in WriteStreamedPatcher,
  // which insists on that same length.
  std::string error = PlanStreamedArchive(stub, archive_size, plan);
  if (!error.empty()) {
    err << "erisa patch build: " << stub_path << ": " << error << "\n";
    return 1;
  }
  // The earlier test covered the archive alone. One that is a single byte under the limit passes
  // there and fails here, once the stub's bytes are added.
  std::uint64_t image_size = plan.head.size() + plan.streamed_size + plan.tail.size();
  if (image_size > kMaxPatcherBytes) {
    err << "erisa patch build: the patcher would be " << image_size << " bytes; " << Limit() << "\n";
    return 1;
  }
  if (plan.info.removed_signature)
    err << "erisa patch build: note: the stub's signature no longer matched and was removed; "
           "sign " << output << " instead\n";

  const std::string temporary = scratch_base + ".tmp";
  error = WriteStreamedPatcher(plan, archive_path, temporary);
  if (!error.empty()) {
    err << "erisa patch build: cannot write " << temporary << ": " << error << "\n";
    return 1;
  }
  // Takes over only after the write succeeded. Set up earlier, it would delete a file that was
  // already there when creating the temporary one failed.
  Scratch written(temporary);
  // The temporary file shares the output's folder, so the move does not have to cross volumes. If
  // it fails, `written` removes the temporary file on return.
  if (!platform::FileReplaceHostPath(temporary, output)) {
    err << "erisa patch build: cannot move the patcher into place as " << output << ": " << Why() << "\n";
    return 1;
  }
  // After the move nothing of ours is left under the temporary name, so the destructor must not
  // remove anything there.
  written.keep();
  out << output << ": " << (plan.replaced ? "replaced" : "added") << " the archive (" << archive_size
      << " bytes)" << (plan.info.moved_section ? "; resources moved to a new last section" : "") << "\n";
  return 0;
}

}  // namespace patchbuild
