// The progress bar that commands draw on stderr while they work.
#pragma once
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace erisa {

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
  void Current(const std::string& utf8);
  virtual void Advance(std::uint64_t bytes);
  // The bytes counted so far, drawn or not.
  std::uint64_t Done() const { return m_state.done; }
  void Finish();

 private:
  void Draw();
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
