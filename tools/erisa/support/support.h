// Pieces shared by the erisa commands: the library's error texts as UTF-8, entry names,
// time stamps, encode type names, numbers as messages show them, a progress bar and JSON
// text.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"

namespace erisa {

// " (library: TEXT)" for the error the archive or container keeps, or "" when it has none.
std::string libraryReason(const EMCFile& file);
// The same for such an error's text (code page 932) kept elsewhere; "" for null or empty.
std::string libraryReason(const char* text);
// ": TEXT" with the system's description of a failure's code, or "" for 0.
std::string systemReason(int code);

// Why an archive entry name cannot be written as one path component, or "" when it can.
// The name is the archive's code page 932 text.
std::string entryNameProblem(const std::string& sjis);

// The archive's code page 932 form of a UTF-8 host name; empty when the name has none
// (some character would not survive the way back).
std::optional<std::string> toArchiveName(const std::string& utf8);
std::string toUtf8(const std::string& sjis);
// A UTF-8 text with control characters shown as \xNN, for messages and listings.
std::string printable(const std::string& utf8);
// "a/b/c" in UTF-8 from the archive's path components.
template <typename Range>
std::string joinPath(const Range& sjisParts) {
  std::string out;
  for (const auto& p : sjisParts) {
    if (!out.empty()) out += '/';
    out += toUtf8(p);
  }
  return out;
}

// Seconds since 1970-01-01 UTC to the archive's time stamp and back.
ERISAArchive::EFileTime toFileTime(std::int64_t seconds);
std::optional<std::int64_t> fromFileTime(const ERISAArchive::EFileTime& t);
// "YYYY-MM-DD HH:MM:SS" (or with "T" and "Z" for JSON); odd stamps shown as stored.
std::string formatFileTime(const ERISAArchive::EFileTime& t, bool iso);
// Epoch seconds, "@SECONDS", "YYYY-MM-DD" or "YYYY-MM-DD[T ]HH:MM:SS[Z]" (UTC).
std::optional<std::int64_t> parseTime(const std::string& text);

// A file's modification time in seconds since 1970 UTC, and setting it.
std::optional<std::int64_t> modificationTime(const std::filesystem::path& path);
void setModificationTime(const std::filesystem::path& path, std::int64_t seconds);

const char* encodeTypeName(std::uint32_t type);  // null for an invalid type
std::optional<std::uint32_t> encodeTypeFromName(const std::string& name);

std::string jsonString(const std::string& utf8);

// Numbers as every message and summary shows them: digits grouped by thousands with ","
// ("1,530"), and a count with its noun ("1 file", "2 files", "1,530 files").
std::string GroupDigits(std::uint64_t n);
std::string CountText(std::uint64_t n, const char* one, const char* many);
// CountText(bytes, "byte", "bytes").
std::string SizeText(std::uint64_t bytes);
// A stored size against the size it holds, as a percentage with one decimal ("38.5%");
// "-" when the size is 0.
std::string RatioText(std::uint64_t stored, std::uint64_t size);

// One state of a progress bar, for ProgressLine.
struct ProgressState {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double seconds = 0;   // since the work began
  std::string current;  // the file at work (UTF-8), or ""
};

// The bar's line for a terminal `columns` wide, never longer than columns - 1 characters
// (a character in the last column makes some terminals wrap):
//   "[#########...........]  42%  1.2 GiB / 2.9 GiB  35.1 MiB/s  ETA 0:48  data/file.bin"
// Narrower terminals lose the current file first, then the sizes, the rate and the bar;
// the percentage and the time left stay. The rate and time left show once a quarter of a
// second has passed; the file's name is cut at its start ("...") to fit.
std::string ProgressLine(const ProgressState& state, int columns);
// How many columns a UTF-8 text takes on a terminal (East Asian wide characters take two).
int DisplayWidth(const std::string& utf8);

// The progress bar on stderr: drawn only when enabled (stderr is a terminal), redrawn at
// most ten times a second or when the percentage moves, fitted to the terminal's width
// as `columns` tells it at each redraw (null: 80 columns), and cleared by finish. Work
// done on other threads reaches it through a subclass that passes each advance on.
class Progress {
 public:
  using Columns = int (*)();
  Progress(std::ostream& err, bool enabled, std::uint64_t total, Columns columns = nullptr);
  virtual ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // The file now at work, shown at the line's end.
  void current(const std::string& utf8);
  virtual void advance(std::uint64_t bytes);
  // The bytes counted so far, drawn or not.
  std::uint64_t done() const { return m_state.done; }
  void finish();

 private:
  void draw();
  std::ostream& m_err;
  bool m_enabled;
  Columns m_columns;
  ProgressState m_state;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
  int m_shownPercent = -1;
  std::size_t m_drawnWidth = 0;  // characters on the line now, for clearing it
};

}  // namespace erisa
