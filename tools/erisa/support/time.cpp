/*
 * Converts between seconds since 1970 UTC, the archive's calendar stamps, their text and a host
 * file's modification time. Calendar conversions meet in a day number with 1970-01-01 as day 0:
 * one helper turns a date into it, another turns it back, and floor division keeps times before
 * 1970 on the right day. Host file times go through a single clock offset, measured on first use
 * and kept for the run. Parsing and reading a stamp return an empty optional for values they
 * refuse, while writing a stamp clamps instead.
 */
#include "tools/erisa/support/time.h"

#include <chrono>
#include <cstdio>

namespace erisa {

namespace {

// Counts years from March, so that a leap day falls at the end of its year, in eras of 400 years
// or 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 584388 + 135080 - 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. mp counts months from March as 0, so 10 and 11 are January and
// February, which belong to the next calendar year; the last line adds that year back.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Rounds towards minus infinity where C++ division truncates: -1 / 86400 gives -1, not 0. b must
// not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds between the file clock's epoch and 1970, which is a whole number of seconds;
// reading both clocks once and rounding gives it exactly, so time stamps do not drift
// between runs.
std::chrono::seconds FileClockOffset() {
  static const std::chrono::seconds offset = [] {
    using namespace std::chrono;
    const auto file = std::filesystem::file_time_type::clock::now().time_since_epoch();
    const auto sys = system_clock::now().time_since_epoch();
    const auto diff = duration_cast<milliseconds>(file) - duration_cast<milliseconds>(sys);
    const auto ms = diff.count();
    // Adding 500 before the floor rounds to the nearest second, for negative differences too:
    // -2001 ms becomes -1501 and then -2, where truncation would give -1.
    return seconds(FloorDiv(ms + 500, 1000));
  }();
  return offset;
}

// Takes exactly `digits` digits and moves `at` past them only on success. On failure `out` may
// hold a partial number, so callers must not use it.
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

ERISAArchive::EFileTime ToFileTime(std::int64_t seconds) {
  // The stamp's year is 16 bits wide: times outside 0000..65535 are held at the ends.
  const std::int64_t lowest = DaysFromCivil(0, 1, 1) * 86400;
  const std::int64_t highest = DaysFromCivil(65535, 12, 31) * 86400 + 86399;
  if (seconds < lowest) seconds = lowest;
  if (seconds > highest) seconds = highest;
  std::int64_t days = FloorDiv(seconds, 86400);
  // Floor division keeps this within 0..86399: -1 second is day -1 with rest 86399, or 1969-12-31
  // 23:59:59.
  std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  ERISAArchive::EFileTime t;
  t.bySecond = static_cast<std::uint8_t>(rest % 60);
  t.byMinute = static_cast<std::uint8_t>(rest / 60 % 60);
  t.byHour = static_cast<std::uint8_t>(rest / 3600);
  // Day 0 was a Thursday, hence the 4. The second +7 and % 7 lift negative remainders: day -5
  // gives -1, then 6, a Saturday.
  t.byWeek = static_cast<std::uint8_t>(((days + 4) % 7 + 7) % 7);  // 0 Sunday
  t.byDay = static_cast<std::uint8_t>(d);
  t.byMonth = static_cast<std::uint8_t>(m);
  t.wYear = static_cast<std::uint16_t>(y);
  return t;
}

std::optional<std::int64_t> FromFileTime(const ERISAArchive::EFileTime& t) {
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  // The stored weekday is not consulted.
  if (t.byMonth < 1 || t.byMonth > 12 || t.byDay < 1 || t.byDay > 31 || t.byHour > 23 ||
      t.byMinute > 59 || t.bySecond > 60)
    return std::nullopt;
  return DaysFromCivil(t.wYear, t.byMonth, t.byDay) * 86400 + t.byHour * 3600 + t.byMinute * 60 +
         t.bySecond;
}

std::string FormatFileTime(const ERISAArchive::EFileTime& t, bool iso) {
  char buf[64];
  std::snprintf(buf, sizeof buf,
                iso ? "%04u-%02u-%02uT%02u:%02u:%02uZ" : "%04u-%02u-%02u %02u:%02u:%02u",
                unsigned{t.wYear}, unsigned{t.byMonth}, unsigned{t.byDay}, unsigned{t.byHour},
                unsigned{t.byMinute}, unsigned{t.bySecond});
  return buf;
}

std::optional<std::int64_t> ParseTime(const std::string& text) {
  std::string s = text;
  // The '@' is dropped only from the copy used for plain seconds. The date branch reads `text`, so
  // "@2024-01-01" is refused.
  if (!s.empty() && s[0] == '@') s.erase(0, 1);
  bool allDigits = !s.empty();
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (start == s.size()) allDigits = false;
  for (std::size_t i = start; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') allDigits = false;
  if (allDigits) {
    // Eighteen characters, sign included, always fit 64 bits, so stoll cannot throw for range.
    if (s.size() > 18) return std::nullopt;
    return std::stoll(s);
  }
  std::size_t at = 0;
  int y, mo, d, h = 0, mi = 0, se = 0;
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
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at != text.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // No day past the month's last (2024-02-30 is not 2024-03-01).
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
         mi * 60 + se;
}

std::optional<std::int64_t> ModificationTime(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  auto sys = since - duration_cast<nanoseconds>(FileClockOffset());
  // The floor puts a time half a second before 1970 at -1 rather than 0.
  return FloorDiv(sys.count(), 1000000000);
}

void SetModificationTime(const std::filesystem::path& path, std::int64_t seconds) {
  using namespace std::chrono;
  std::filesystem::file_time_type t{duration_cast<std::filesystem::file_time_type::duration>(
      std::chrono::seconds(seconds) + FileClockOffset())};
  // The error_code overload keeps a failure from throwing; the caller is not told of it.
  std::error_code ec;
  std::filesystem::last_write_time(path, t, ec);
}

}  // namespace erisa
