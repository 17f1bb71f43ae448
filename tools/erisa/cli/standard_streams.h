// Archives given as "-": read from the standard input or written to the standard output.
// An archive is read by seeking and written with headers filled in afterwards, so a pipe's
// bytes wait in a temporary file made afresh (exclusively, under an unguessable name) in the
// system's temporary folder ($TMPDIR or /tmp; %TEMP% on Windows), removed when done.
#pragma once
#include <filesystem>
#include <string>

namespace erisa {

struct Context;

// "-" as an archive operand.
inline bool isStandardStream(const std::string& operand) { return operand == "-"; }

// How an archive operand is named in messages.
std::string archiveShown(const std::string& operand);

// A temporary file in the system's temporary folder, removed when this goes away.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // A fresh name there for a file that does not exist yet; the caller creates it exclusively.
  const std::filesystem::path& reserve(const std::string& suffix);
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The archive a reading command opens: the operand's file, or for "-" the standard input
// copied to a temporary file. False after reporting the problem as "erisa COMMAND: ...".
class InputArchive {
 public:
  bool open(const std::string& operand, Context& ctx, const char* command);
  const std::filesystem::path& path() const { return m_path; }

 private:
  TemporaryFile m_spool;
  std::filesystem::path m_path;
};

// Copies the file to the context's output; false with the reason when it cannot be read
// (a refused write to the output is reported by the caller of the command).
bool copyToOutput(const std::filesystem::path& file, Context& ctx, std::string& why);

}  // namespace erisa
