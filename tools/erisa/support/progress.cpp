/*
 * Draws a one-line progress bar that overwrites itself with carriage returns. Current and Advance
 * update the shared state and decide whether a redraw is due; Draw adds the elapsed time, has
 * ProgressLine lay the text out for the terminal's width, and remembers how many columns it used.
 * Finish blanks that many columns, and the destructor calls it too.
 */
#include "tools/erisa/support/progress.h"

#include <algorithm>
#include <cstdio>

#include "tools/erisa/support/display_width.h"
#include "tools/erisa/support/entry_names.h"

namespace erisa {

namespace {

// "999 B", "1.23 KiB", "12.3 MiB", "123 GiB": at most 8 characters below 10,000 TiB.
std::string HumanSize(double n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", n);
    return buf;
  }
  int unit = -1;
  while (n >= 1024 && unit < 3) {
    n /= 1024;
    ++unit;
  }
  // The limits sit where rounding would add a digit: 9.996 prints as "10.0" rather than "10.00",
  // and 99.96 as "100" rather than "100.0".
  std::snprintf(buf, sizeof buf,
                n < 9.995   ? "%.2f %s"
                : n < 99.95 ? "%.1f %s"
                            : "%.0f %s",
                n, kUnits[unit]);
  return buf;
}

std::string EtaText(double seconds) {
  // Written as a negation so that NaN is caught along with the -1 that ProgressLine passes for an
  // unknown time.
  if (!(seconds >= 0) || seconds >= 100 * 3600.0) return "ETA --:--";
  const auto s = static_cast<std::uint64_t>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "ETA %u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60),
                  unsigned(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "ETA %u:%02u", unsigned(s / 60), unsigned(s % 60));
  }
  return buf;
}

}  // namespace

std::string ProgressLine(const ProgressState& state, int columns) {
  if (columns <= 0) columns = 80;
  const int usable = columns - 1;
  const std::uint64_t done = std::min(state.done, state.total);
  const int percent = state.total ? static_cast<int>(done * 100 / state.total) : 100;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  const bool timed = state.seconds >= 0.25;
  const double rate = timed ? static_cast<double>(state.done) / state.seconds : 0;
  const std::string rateText = timed ? HumanSize(rate) + "/s" : std::string();
  // Finished work shows "ETA 0:00" even before a rate is known.
  const std::string eta = done == state.total ? EtaText(0)
                          : rate > 0 ? EtaText(static_cast<double>(state.total - done) / rate)
                                     : EtaText(-1);
  const std::string sizes =
      HumanSize(static_cast<double>(done)) + " / " + HumanSize(static_cast<double>(state.total));
  const std::string file = Printable(state.current);

  // The fields each layout keeps, widest first; the percentage and time left are in all.
  struct Layout {
    bool bar, sizes, rate, file;
  };
  static const Layout kLayouts[] = {{true, true, true, true},
                                    {true, true, true, false},
                                    {true, false, true, false},
                                    {true, false, false, false},
                                    {false, false, false, false}};
  // The bar grows to kBarFirst before the file's name gets more than its least.
  constexpr int kBarLeast = 10, kBarFirst = 20, kBarMost = 30, kFileLeast = 12;
  auto field = [](const std::string& text) {
    return text.empty() ? 0 : 2 + static_cast<int>(text.size());
  };
  for (const Layout& l : kLayouts) {
    if (l.file && file.empty()) continue;
    // The 4 is the width of "%3d%%"; field() adds the two spaces before a text. With "ETA 0:48"
    // the smallest layout needs 4 + 10 = 14 columns.
    int need = 4 + field(eta);
    if (l.bar) need += kBarLeast + 3;  // "[" + "] "
    if (l.sizes) need += field(sizes);
    if (l.rate) need += field(rateText);
    if (l.file) need += 2 + kFileLeast;
    if (need > usable) continue;
    // Spare columns go to the bar up to 20, then the name, then the bar up to 30. With 25 spare
    // and a 15-column name, the bar takes 10, the name 3 more than its least, and the bar the last
    // 10 it may have.
    int extra = usable - need;
    int barInner = kBarLeast, fileWidth = 0;
    if (l.bar) {
      int grow = std::min(extra, kBarFirst - kBarLeast);
      barInner += grow;
      extra -= grow;
    }
    if (l.file) {
      fileWidth = std::min(DisplayWidth(file), kFileLeast + extra);
      extra -= std::max(0, fileWidth - kFileLeast);
    }
    if (l.bar) barInner += std::min(extra, kBarMost - barInner);
    std::string line;
    if (l.bar) {
      // Rounded down, so the bar is full only at 100%: 20 cells at 42% give 8.
      const int filled = barInner * percent / 100;
      line += "[" + std::string(filled, '#') + std::string(barInner - filled, '.') + "] ";
    }
    line += pct;
    if (l.sizes) line += "  " + sizes;
    if (l.rate && !rateText.empty()) line += "  " + rateText;
    line += "  " + eta;
    if (l.file && fileWidth > 0) line += "  " + FitFromEnd(file, fileWidth);
    return line;
  }
  // No layout fits, so the percentage stands alone, cut to the columns there are.
  return std::string(pct).substr(0, static_cast<std::size_t>(std::max(usable, 0)));
}

Progress::Progress(std::ostream& err, bool enabled, std::uint64_t total, Columns columns)
    : m_err(err),
      m_enabled(enabled),
      m_columns(columns),
      m_start(std::chrono::steady_clock::now()) {
  m_state.total = total;
}

// The stream is held by reference and may be written here, so it must outlive this object.
Progress::~Progress() { Finish(); }

void Progress::Current(const std::string& utf8) {
  if (!m_enabled) return;
  m_state.current = utf8;
  // A negative percentage means nothing has been drawn yet, so the first file shows at once.
  if (m_shownPercent < 0 ||
      std::chrono::steady_clock::now() - m_lastDraw >= std::chrono::milliseconds(100))
    Draw();
}

void Progress::Advance(std::uint64_t bytes) {
  // Counted before the enabled test, because Done() must be right even when nothing is drawn.
  m_state.done += bytes;
  if (!m_enabled) return;
  const std::uint64_t done = std::min(m_state.done, m_state.total);
  const int percent = m_state.total ? static_cast<int>(done * 100 / m_state.total) : 100;
  if (percent != m_shownPercent ||
      std::chrono::steady_clock::now() - m_lastDraw >= std::chrono::milliseconds(100))
    Draw();
}

void Progress::Draw() {
  const auto now = std::chrono::steady_clock::now();
  m_lastDraw = now;
  m_state.seconds = std::chrono::duration<double>(now - m_start).count();
  const std::uint64_t done = std::min(m_state.done, m_state.total);
  m_shownPercent = m_state.total ? static_cast<int>(done * 100 / m_state.total) : 100;
  const int columns = m_columns ? m_columns() : 0;
  const std::string line = ProgressLine(m_state, columns);
  const std::size_t width = static_cast<std::size_t>(DisplayWidth(line));
  // Spaces over what a longer line before left, but never into the last column of a
  // terminal that has become narrower since.
  const std::size_t room = static_cast<std::size_t>((columns > 0 ? columns : 80) - 1);
  const std::size_t clear = std::min(m_drawnWidth, room);
  m_err << "\r" << line << std::string(clear > width ? clear - width : 0, ' ') << std::flush;
  // Blanks count as drawn: a 60-column line over a 70-column one writes 10 spaces and keeps 70 for
  // Finish.
  m_drawnWidth = std::max(width, clear);
}

void Progress::Finish() {
  // Zero means there is nothing to clear, which makes a second call harmless.
  if (m_drawnWidth) {
    m_err << "\r" << std::string(m_drawnWidth, ' ') << "\r" << std::flush;
    m_drawnWidth = 0;
  }
}

}  // namespace erisa
