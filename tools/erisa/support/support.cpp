/*
 * Holds the tool's shared helpers: failure reasons, entry names, time stamps, encode type names,
 * JSON strings, number formats and the progress bar. Time passes through one form, whole seconds
 * since 1970 in UTC; archive stamps, typed text and file times are converted to or from it with
 * the day arithmetic and floor division at the top. Text for display goes through printable, and
 * its width is measured in terminal columns rather than bytes. The progress bar builds on both,
 * keeping its counts and the width last drawn between calls.
 */
#include "tools/erisa/support/support.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/processor.h"
#include "patch/entry_name.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace erisa {

namespace {

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so a leap day comes last
// and needs no special case. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of
// year 306, day of era 135080; 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: year -1 gives era -1 and
  // year of era 399, not era 0 with a negative remainder.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, era 4, day of era 135080, year of era 369,
// day of year 306 and March-based month 10, which is 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. The last term matters on the final day of an
  // era: 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so they belong to the next calendar year.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Rounds down instead of toward zero, so times before 1970 fall on the right day: -1 / 86400 gives
// -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds between the file clock's epoch and 1970, which is a whole number of seconds;
// reading both clocks once and rounding gives it exactly, so time stamps do not drift
// between runs.
std::chrono::seconds FileClockOffset() {
  // Worked out once per run, so reading and setting file times use the same offset.
  static const std::chrono::seconds offset = [] {
    using namespace std::chrono;
    const auto file = std::filesystem::file_time_type::clock::now().time_since_epoch();
    const auto sys = system_clock::now().time_since_epoch();
    const auto diff = duration_cast<milliseconds>(file) - duration_cast<milliseconds>(sys);
    const auto ms = diff.count();
    // Adding half a second before the floor rounds to the nearest second: 4997 ms becomes 5497 /
    // 1000 = 5, which hides the short gap between the two clock readings.
    return seconds(FloorDiv(ms + 500, 1000));
  }();
  return offset;
}

// Reads exactly `digits` decimal digits. `at` moves only on success, but `out` may hold a partial
// value after a failure.
bool ReadNumber(const std::string& s, std::size_t& at, std::size_t digits, int& out) {
  if (at + digits > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += digits;
  return true;
}

}  // namespace

std::string libraryReason(const EMCFile& file) { return libraryReason(file.GetErrorText()); }

std::string libraryReason(const char* text) {
  if (!text) return std::string();
  std::string t = platform::AnsiToUtf8(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // Trimmed before escaping, otherwise a closing line break would show as \x0A inside the
  // brackets.
  return t.empty() ? std::string() : " (library: " + printable(t) + ")";
}

std::string systemReason(int code) {
  return code ? ": " + platform::SystemErrorText(code) : std::string();
}

std::string entryNameProblem(const std::string& sjis) {
  // A zero byte inside the name would end it early for the library.
  if (sjis.find('\0') != std::string::npos) return "a control character in the name";
  switch (ESLCheckEntryName(sjis.c_str())) {
    case EEntryNameFault::None: return std::string();
    case EEntryNameFault::Empty: return "an empty name";
    case EEntryNameFault::Dot: return "the name \".\"";
    case EEntryNameFault::DotDot: return "the name \"..\"";
    case EEntryNameFault::Separator: return "a path separator in the name";
    case EEntryNameFault::Colon: return "a \":\" in the name";
    case EEntryNameFault::Control: return "a control character in the name";
    case EEntryNameFault::NotShiftJis: return "a byte or code that Shift-JIS does not define";
  }
  // Catches a fault value that has no case above, so it is never taken for a usable name.
  return "an unusable name";
}

std::optional<std::string> toArchiveName(const std::string& utf8) {
  return platform::Utf8ToAnsi(utf8, platform::Utf8Policy::kRefuse);
}

std::string toUtf8(const std::string& sjis) { return platform::AnsiToUtf8(sjis); }

std::string printable(const std::string& utf8) {
  std::string out;
  // Signed characters would make bytes from 0x80 up negative, and every byte of a Japanese name
  // would be escaped.
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ERISAArchive::EFileTime toFileTime(std::int64_t seconds) {
  // The stamp's year is 16 bits wide: times outside 0000..65535 are held at the ends.
  const std::int64_t lowest = DaysFromCivil(0, 1, 1) * 86400;
  // 86399 is the last second of the day, 23:59:59.
  const std::int64_t highest = DaysFromCivil(65535, 12, 31) * 86400 + 86399;
  if (seconds < lowest) seconds = lowest;
  if (seconds > highest) seconds = highest;
  // The floor keeps `rest` within 0..86399 for early times too: -1 gives day -1 and rest 86399,
  // which is 1969-12-31 23:59:59.
  std::int64_t days = FloorDiv(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  ERISAArchive::EFileTime t;
  t.bySecond = static_cast<std::uint8_t>(rest % 60);
  t.byMinute = static_cast<std::uint8_t>(rest / 60 % 60);
  t.byHour = static_cast<std::uint8_t>(rest / 3600);
  // Day 0 was a Thursday, hence the 4. The second modulo lifts negative remainders: day -5 gives
  // -1, then 6, a Saturday.
  t.byWeek = static_cast<std::uint8_t>(((days + 4) % 7 + 7) % 7);  // 0 Sunday
  t.byDay = static_cast<std::uint8_t>(d);
  t.byMonth = static_cast<std::uint8_t>(m);
  t.wYear = static_cast<std::uint16_t>(y);
  return t;
}

std::optional<std::int64_t> fromFileTime(const ERISAArchive::EFileTime& t) {
  // A stamp with month or day 0 has no time. Second 60 is accepted as a leap second and carries
  // over, so 23:59:60 equals the next midnight.
  if (t.byMonth < 1 || t.byMonth > 12 || t.byDay < 1 || t.byDay > 31 || t.byHour > 23 ||
      t.byMinute > 59 || t.bySecond > 60)
    return std::nullopt;
  return DaysFromCivil(t.wYear, t.byMonth, t.byDay) * 86400 + t.byHour * 3600 + t.byMinute * 60 +
         t.bySecond;
}

// Prints the fields as they are, without a range check, so a zeroed stamp shows as "0000-00-00
// 00:00:00". The `iso` form adds the T and the Z.
std::string formatFileTime(const ERISAArchive::EFileTime& t, bool iso) {
  char buf[64];
  std::snprintf(buf, sizeof buf,
                iso ? "%04u-%02u-%02uT%02u:%02u:%02uZ" : "%04u-%02u-%02u %02u:%02u:%02u",
                unsigned{t.wYear}, unsigned{t.byMonth}, unsigned{t.byDay}, unsigned{t.byHour},
                unsigned{t.byMinute}, unsigned{t.bySecond});
  return buf;
}

// Takes seconds since 1970, with or without a leading "@", or a date as YYYY-MM-DD with an
// optional HH:MM:SS, read as UTC. Digits alone are always seconds, so "20240102" is not a date.
std::optional<std::int64_t> parseTime(const std::string& text) {
  std::string s = text;
  // Only the copy loses its "@"; the date form below reads `text`, so "@2024-01-02" is refused.
  if (!s.empty() && s[0] == '@') s.erase(0, 1);
  bool allDigits = !s.empty();
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  // A lone "-" has no digits and must not reach stoll, which would throw.
  if (start == s.size()) allDigits = false;
  for (std::size_t i = start; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') allDigits = false;
  if (allDigits) {
    // Eighteen characters always fit in 64 bits, so stoll cannot overflow.
    if (s.size() > 18) return std::nullopt;
    return std::stoll(s);
  }
  std::size_t at = 0;
  int y, mo, d, h = 0, mi = 0, se = 0;
  // Each bounds test comes before the character is read, and the ++ steps over the separator for
  // the next number.
  if (!ReadNumber(text, at, 4, y) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, 2, mo) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, 2, d))
    return std::nullopt;
  if (at < text.size()) {
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    if (!ReadNumber(text, at, 2, h) || at >= text.size() || text[at++] != ':' ||
        !ReadNumber(text, at, 2, mi) || at >= text.size() || text[at++] != ':' ||
        !ReadNumber(text, at, 2, se))
      return std::nullopt;
    // The Z is optional and changes nothing, as the time is UTC either way; anything after it is
    // refused.
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at != text.size()) return std::nullopt;
  }
  // The month must be checked before it indexes kDays below.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // No day past the month's last (2024-02-30 is not 2024-03-01).
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
         mi * 60 + se;
}

std::optional<std::int64_t> modificationTime(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  auto sys = since - duration_cast<nanoseconds>(FileClockOffset());
  // Fractions round down on both sides of 1970: 1.9 s gives 1 and -0.5 s gives -1.
  return FloorDiv(sys.count(), 1000000000);
}

// Adds the offset that modificationTime subtracts, so the two conversions cancel out. A failure is
// not reported to the caller.
void setModificationTime(const std::filesystem::path& path, std::int64_t seconds) {
  using namespace std::chrono;
  std::filesystem::file_time_type t{duration_cast<std::filesystem::file_time_type::duration>(
      std::chrono::seconds(seconds) + FileClockOffset())};
  std::error_code ec;
  std::filesystem::last_write_time(path, t, ec);
}

const char* encodeTypeName(std::uint32_t type) {
  switch (type) {
    case ERISA_ENCODE_RAW: return "raw";
    case ERISA_ENCODE_ERISA_CODE: return "erisa_code";
    case ERISA_ENCODE_BSHF_CRYPT: return "bshf_crypt";
    case ERISA_ENCODE_ERISA_CRYPT: return "erisa_crypt";
    default: return nullptr;
  }
}

std::optional<std::uint32_t> encodeTypeFromName(const std::string& name) {
  for (std::uint32_t type : {ERISA_ENCODE_RAW, ERISA_ENCODE_ERISA_CODE, ERISA_ENCODE_BSHF_CRYPT,
                             ERISA_ENCODE_ERISA_CRYPT}) {
    // encodeTypeName must know every type in the list, as its null cannot be compared with a
    // string.
    if (name == encodeTypeName(type)) return type;
  }
  return std::nullopt;
}

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  // Unsigned here as well, so multi-byte UTF-8 passes through to the JSON without escapes.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string GroupDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // The index is signed so that short numbers skip the loop: "42" starts at -1. "1530" starts at 1
  // and becomes "1,530".
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string CountText(std::uint64_t n, const char* one, const char* many) {
  return GroupDigits(n) + " " + (n == 1 ? one : many);
}

std::string SizeText(std::uint64_t bytes) { return CountText(bytes, "byte", "bytes"); }

std::string RatioText(std::uint64_t stored, std::uint64_t size) {
  // Avoids dividing by zero for an empty entry. Otherwise 385 of 1000 gives "38.5%", and a stored
  // size above the original gives more than 100%.
  if (size == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%",
                100.0 * static_cast<double>(stored) / static_cast<double>(size));
  return buf;
}

namespace {

// The next code point of a UTF-8 text from `at`, moving past it. Shown only: a byte that
// starts no character is one replacement character of its own.
std::uint32_t NextCodePoint(const std::string& s, std::size_t& at) {
  const platform::Utf8Char c = platform::NextUtf8Char(s.data() + at, s.size() - at);
  // The callers loop until `at` reaches the end of the text, so they rely on a length of at least
  // 1.
  at += c.length;
  return c.codePoint;
}

// Columns for one code point: 0 for a combining mark, 2 inside a wide range, 1 otherwise. The
// ranges include both ends.
int CodePointWidth(std::uint32_t cp) {
  if (cp >= 0x300 && cp <= 0x36F) return 0;  // combining marks
  static const std::uint32_t kWide[][2] = {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
                                           {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
                                           {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
                                           {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
  for (const auto& range : kWide) {
    if (cp >= range[0] && cp <= range[1]) return 2;
  }
  return 1;
}

// The end of a UTF-8 text that fits in `width` columns, led by "..." when it was cut.
std::string FitFromEnd(const std::string& utf8, int width) {
  if (DisplayWidth(utf8) <= width) return utf8;
  std::vector<std::pair<std::size_t, int>> starts;  // each character's offset and width
  for (std::size_t at = 0; at < utf8.size();) {
    // Saved first, because NextCodePoint moves `at` and the order in which arguments are evaluated
    // is not fixed.
    std::size_t from = at;
    starts.emplace_back(from, CodePointWidth(NextCodePoint(utf8, at)));
  }
  // The 3 is the "..." itself. At width 10, "data/file.bin" has 7 columns left and becomes
  // "...ile.bin"; a width below 3 still returns the dots.
  int used = 3;
  std::size_t cut = utf8.size();
  for (auto it = starts.rbegin(); it != starts.rend() && used + it->second <= width; ++it) {
    used += it->second;
    cut = it->first;
  }
  return "..." + utf8.substr(cut);
}

// "999 B", "1.23 KiB", "12.3 MiB", "123 GiB": at most 8 characters below 10,000 TiB.
std::string HumanSize(double n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", n);
    return buf;
  }
  int unit = -1;
  // Stops at TiB, the last name in kUnits; larger sizes just get more digits.
  while (n >= 1024 && unit < 3) {
    n /= 1024;
    ++unit;
  }
  // Aims at three significant digits, switching format where rounding would add one: 9.996 gives
  // "10.0".
  std::snprintf(buf, sizeof buf,
                n < 9.995   ? "%.2f %s"
                : n < 99.95 ? "%.1f %s"
                            : "%.0f %s",
                n, kUnits[unit]);
  return buf;
}

std::string EtaText(double seconds) {
  if (!(seconds >= 0) || seconds >= 100 * 3600.0) return "ETA --:--";
  // Rounded to the nearest second before splitting, so 59.6 gives "1:00" and never "0:60".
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

int DisplayWidth(const std::string& utf8) {
  int width = 0;
  for (std::size_t at = 0; at < utf8.size();) width += CodePointWidth(NextCodePoint(utf8, at));
  return width;
}

std::string ProgressLine(const ProgressState& state, int columns) {
  if (columns <= 0) columns = 80;
  const int usable = columns - 1;
  const std::uint64_t done = std::min(state.done, state.total);
  // An empty total counts as finished, which also avoids dividing by zero.
  const int percent = state.total ? static_cast<int>(done * 100 / state.total) : 100;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  const bool timed = state.seconds >= 0.25;
  const double rate = timed ? static_cast<double>(state.done) / state.seconds : 0;
  const std::string rateText = timed ? HumanSize(rate) + "/s" : std::string();
  const std::string eta = done == state.total ? EtaText(0)
                          : rate > 0 ? EtaText(static_cast<double>(state.total - done) / rate)
                                     : EtaText(-1);
  const std::string sizes =
      HumanSize(static_cast<double>(done)) + " / " + HumanSize(static_cast<double>(state.total));
  const std::string file = printable(state.current);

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
  // The first layout that fits is used, so the order of kLayouts decides which fields go first.
  for (const Layout& l : kLayouts) {
    if (l.file && file.empty()) continue;
    int need = 4 + field(eta);
    if (l.bar) need += kBarLeast + 3;  // "[" + "] "
    if (l.sizes) need += field(sizes);
    if (l.rate) need += field(rateText);
    if (l.file) need += 2 + kFileLeast;
    if (need > usable) continue;
    // Whatever the least sizes leave over is shared out in three steps: bar to 20, name to its
    // full width, bar to 30. With 25 spare and a 40-column name, the bar takes 10 and the name
    // grows from 12 to 27.
    int extra = usable - need;
    int barInner = kBarLeast, fileWidth = 0;
    if (l.bar) {
      int grow = std::min(extra, kBarFirst - kBarLeast);
      barInner += grow;
      extra -= grow;
    }
    if (l.file) {
      fileWidth = std::min(DisplayWidth(file), kFileLeast + extra);
      // A name shorter than 12 columns takes nothing from the spare columns.
      extra -= std::max(0, fileWidth - kFileLeast);
    }
    if (l.bar) barInner += std::min(extra, kBarMost - barInner);
    std::string line;
    if (l.bar) {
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
  return std::string(pct).substr(0, static_cast<std::size_t>(std::max(usable, 0)));
}

Progress::Progress(std::ostream& err, bool enabled, std::uint64_t total, Columns columns)
    : m_err(err),
      m_enabled(enabled),
      m_columns(columns),
      m_start(std::chrono::steady_clock::now()) {
  m_state.total = total;
}

// Clears the line on early returns and exceptions too; the stream must still exist then.
Progress::~Progress() { finish(); }

void Progress::current(const std::string& utf8) {
  if (!m_enabled) return;
  m_state.current = utf8;
  if (m_shownPercent < 0 ||
      std::chrono::steady_clock::now() - m_lastDraw >= std::chrono::milliseconds(100))
    draw();
}

void Progress::advance(std::uint64_t bytes) {
  // Kept up even when drawing is off, since the total done is read separately.
  m_state.done += bytes;
  if (!m_enabled) return;
  const std::uint64_t done = std::min(m_state.done, m_state.total);
  const int percent = m_state.total ? static_cast<int>(done * 100 / m_state.total) : 100;
  // A moved percentage redraws at once; otherwise at most every 100 ms, which keeps the rate and
  // time left fresh in long work.
  if (percent != m_shownPercent ||
      std::chrono::steady_clock::now() - m_lastDraw >= std::chrono::milliseconds(100))
    draw();
}

void Progress::draw() {
  const auto now = std::chrono::steady_clock::now();
  m_lastDraw = now;
  m_state.seconds = std::chrono::duration<double>(now - m_start).count();
  const std::uint64_t done = std::min(m_state.done, m_state.total);
  m_shownPercent = m_state.total ? static_cast<int>(done * 100 / m_state.total) : 100;
  // Asked for at each redraw, so a resized terminal takes effect on the next one; 0 makes
  // ProgressLine use 80.
  const int columns = m_columns ? m_columns() : 0;
  const std::string line = ProgressLine(m_state, columns);
  const std::size_t width = static_cast<std::size_t>(DisplayWidth(line));
  // Spaces over what a longer line before left, but never into the last column of a
  // terminal that has become narrower since.
  const std::size_t room = static_cast<std::size_t>((columns > 0 ? columns : 80) - 1);
  const std::size_t clear = std::min(m_drawnWidth, room);
  m_err << "\r" << line << std::string(clear > width ? clear - width : 0, ' ') << std::flush;
  // Padding is included, so finish() blanks everything this call wrote.
  m_drawnWidth = std::max(width, clear);
}

void Progress::finish() {
  // Does nothing if no line is showing, so calling it before the destructor does is fine.
  if (m_drawnWidth) {
    m_err << "\r" << std::string(m_drawnWidth, ' ') << "\r" << std::flush;
    m_drawnWidth = 0;
  }
}

}  // namespace erisa
