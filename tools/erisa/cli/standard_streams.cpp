/*
 * Lets archives that need seeking work with pipes: input given as "-" is drained into a scratch
 * file whose path then stands in for the operand, and a finished file is streamed to the output
 * block by block. The scratch file belongs to the InputArchive that made it, so the path it hands
 * out is good only while that object lives.
 */
#include "tools/erisa/cli/standard_streams.h"

#include <memory>
#include <system_error>

#include "platform/file.h"
#include "platform/system_error.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/reasons.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {
constexpr std::uint32_t kBlock = 1 << 20;
}  // namespace

std::string ArchiveShown(const std::string& operand) {
  return IsStandardStream(operand) ? std::string("(standard input)") : Printable(operand);
}

bool CreateScratchFile(platform::ReplacementFile& file, const std::string& suffix) {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = ".";
  return file.Create((folder / "erisa").u8string(), suffix, "-");
}

bool InputArchive::Open(const std::string& operand, Context& ctx, const char* command) {
  if (!IsStandardStream(operand)) {
    m_path = fs::u8path(operand);
    return true;
  }
  auto fail = [&](const std::string& why) {
    ctx.err << "erisa " << command << ": the standard input: " << why << "\n";
    return false;
  };
  if (!ctx.env.input) return fail("there is none to read");
  HostFile spool;
  if (!CreateScratchFile(m_spool, ".stdin"))
    return fail("cannot create the temporary file '" + Printable(m_spool.TemporaryPath()) + "'" +
                SystemReason(platform::LastSystemError()));
  // The spool writes through a duplicate handle, so closing it leaves m_spool still owning the
  // file.
  spool.Adopt(platform::FileDuplicate(m_spool.Handle()));
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::istream& in = *ctx.env.input;
  // A short last read fails the stream but still delivers gcount bytes, which are written before
  // the loop ends: 2.5 MiB of input arrives as 1 MiB, 1 MiB and 512 KiB.
  while (in) {
    in.read(block.get(), kBlock);
    const auto got = static_cast<std::uint32_t>(in.gcount());
    if (got && spool.Write(block.get(), got) != got)
      return fail("cannot write the temporary file '" + Printable(m_spool.TemporaryPath()) + "'" +
                  SystemReason(spool.SystemError()));
  }
  // The end of the input also leaves the stream failed, so only badbit tells a real read error.
  if (in.bad()) return fail("reading it failed");
  spool.Close();
  m_spool.Close();
  m_path = fs::u8path(m_spool.TemporaryPath());
  return true;
}

bool CopyToOutput(const fs::path& file, Context& ctx, std::string& why) {
  HostFile in;
  if (!in.Open(file, false)) {
    why = "cannot read '" + Printable(file.u8string()) + "'" + SystemReason(in.SystemError());
    return false;
  }
  std::unique_ptr<char[]> block(new char[kBlock]);
  for (;;) {
    const std::uint32_t got = in.Read(block.get(), kBlock);
    if (in.Failed()) {
      why = "cannot read '" + Printable(file.u8string()) + "'" + SystemReason(in.SystemError());
      return false;
    }
    if (got == 0) break;
    ctx.out.write(block.get(), got);
    if (!ctx.out) return true;  // Run reports the output's failure
  }
  return true;
}

}  // namespace erisa
