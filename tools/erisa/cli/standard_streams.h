// Archives given as "-": read from the standard input or written to the standard output.
// An archive is read by seeking and written with headers filled in afterwards, so a pipe's
// bytes wait in a temporary file made afresh (exclusively, under an unguessable name) in the
// system's temporary folder ($TMPDIR or /tmp; %TEMP% on Windows), removed when done.
#pragma once
#include <filesystem>
#include <string>

#include "platform/replacement_file.h"

namespace erisa {

struct Context;

// "-" as an archive operand.
inline bool IsStandardStream(const std::string& operand) { return operand == "-"; }

// How an archive operand is named in messages.
std::string ArchiveShown(const std::string& operand);

// Makes `file` a scratch file "erisa-RANDOM" + `suffix` in the system's temporary folder
// (the current one when there is none), removed when `file` goes; false when it cannot.
bool CreateScratchFile(platform::ReplacementFile& file, const std::string& suffix);

// The archive a reading command opens: the operand's file, or for "-" the standard input
// copied to a temporary file. False after reporting the problem as "erisa COMMAND: ...".
class InputArchive {
 public:
  bool Open(const std::string& operand, Context& ctx, const char* command);
  const std::filesystem::path& Path() const { return m_path; }

 private:
  platform::ReplacementFile m_spool;
  std::filesystem::path m_path;
};

// Copies the file to the context's output; false with the reason when it cannot be read
// (a refused write to the output is reported by the caller of the command).
bool CopyToOutput(const std::filesystem::path& file, Context& ctx, std::string& why);

}  // namespace erisa
