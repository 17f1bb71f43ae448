/*
 * Turns counts, sizes and ratios into message text; the count and size forms share GroupDigits.
 */
#include "tools/erisa/support/number_format.h"

#include <cstdio>

namespace erisa {

std::string GroupDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Working from the right keeps earlier positions valid: "1234567" gets commas at 4, then 1,
  // giving "1,234,567".
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string CountText(std::uint64_t n, const char* one, const char* many) {
  return GroupDigits(n) + " " + (n == 1 ? one : many);
}

std::string SizeText(std::uint64_t bytes) { return CountText(bytes, "byte", "bytes"); }

std::string RatioText(std::uint64_t stored, std::uint64_t size) {
  if (size == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%",
                100.0 * static_cast<double>(stored) / static_cast<double>(size));
  return buf;
}

}  // namespace erisa
