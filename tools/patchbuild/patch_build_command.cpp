#include "tools/patchbuild/patch_build_command.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/patchbuild/pe_image.h"

namespace patchbuild {

namespace {

const char kUsage[] =
    "usage: erisa patch build --stub PATCHER.exe (--from DIR | --archive ARCHIVE) [--encode TYPE]\n"
    "                         -o OUT.exe\n"
    "\n"
    "Writes OUT.exe: the patcher stub with the archive as its RT_RCDATA/IDR_ARCHIVE resource.\n"
    "Every other resource of the stub is kept.\n"
    "\n"
    "  --stub PATCHER.exe  the patcher program to start from\n"
    "  --from DIR          pack DIR into the archive first, as `erisa create` does\n"
    "  --archive ARCHIVE   use an existing archive file\n"
    "  --encode TYPE       how --from stores its files (as for `erisa create`)\n"
    "  -o OUT.exe          where to write the patcher\n";

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, std::ostream& out,
                  std::ostream& err) {
  std::string stub_path, from, archive_path, encode, output;
  bool have_encode = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    std::string* value = a == "--stub"      ? &stub_path
                         : a == "--from"    ? &from
                         : a == "--archive" ? &archive_path
                         : a == "--encode"  ? &encode
                         : (a == "-o" || a == "--output") ? &output
                                                          : nullptr;
    if (!value) {
      err << "erisa patch build: unknown option '" << a << "'\n" << kUsage;
      return 2;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      err << "erisa patch build: " << a << " needs a value\n";
      return 2;
    }
    if (a == "--encode") have_encode = true;
    *value = args[++i];
  }
  if (stub_path.empty() || output.empty() || from.empty() == archive_path.empty()) {
    err << "erisa patch build: give --stub, -o and one of --from or --archive\n" << kUsage;
    return 2;
  }
  if (have_encode && from.empty()) {
    err << "erisa patch build: --encode applies to --from only\n";
    return 2;
  }

  std::vector<std::uint8_t> stub, archive;
  if (!ReadFile(stub_path, stub)) {
    err << "erisa patch build: cannot read the stub " << stub_path << "\n";
    return 1;
  }
  if (!from.empty()) {
    std::string packed = output + ".archive.tmp";
    std::string error = pack(from, encode, packed);
    if (error.empty() && !ReadFile(packed, archive)) error = "cannot read the packed archive " + packed;
    std::remove(packed.c_str());
    if (!error.empty()) {
      err << "erisa patch build: cannot pack " << from << ": " << error << "\n";
      return 1;
    }
  } else if (!ReadFile(archive_path, archive)) {
    err << "erisa patch build: cannot read the archive " << archive_path << "\n";
    return 1;
  }

  std::vector<std::uint8_t> image;
  RewriteInfo info;
  bool replaced = false;
  std::string error = EmbedArchive(stub, archive, image, &info, &replaced);
  if (!error.empty()) {
    err << "erisa patch build: " << stub_path << ": " << error << "\n";
    return 1;
  }
  if (info.removed_signature)
    err << "erisa patch build: note: the stub's signature no longer matched and was removed; "
           "sign " << output << " instead\n";

  std::string temporary = output + ".tmp";
  if (!WriteFile(temporary, image)) {
    std::remove(temporary.c_str());
    err << "erisa patch build: cannot write " << temporary << "\n";
    return 1;
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    // Renaming onto an existing file fails on Windows.
    std::remove(output.c_str());
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
      std::remove(temporary.c_str());
      err << "erisa patch build: cannot write " << output << "\n";
      return 1;
    }
  }
  out << output << ": " << (replaced ? "replaced" : "added") << " the archive (" << archive.size()
      << " bytes)" << (info.moved_section ? "; resources moved to a new last section" : "") << "\n";
  return 0;
}

}  // namespace patchbuild
