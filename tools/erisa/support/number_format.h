// Number formats of the messages: grouped digits, counts with their nouns, sizes, ratios.
#pragma once
#include <cstdint>
#include <string>

namespace erisa {

// Numbers as every message and summary shows them: digits grouped by thousands with ","
// ("1,530"), and a count with its noun ("1 file", "2 files", "1,530 files").
std::string GroupDigits(std::uint64_t n);
std::string CountText(std::uint64_t n, const char* one, const char* many);
// CountText(bytes, "byte", "bytes").
std::string SizeText(std::uint64_t bytes);
// A stored size against the size it holds, as a percentage with one decimal ("38.5%");
// "-" when the size is 0.
std::string RatioText(std::uint64_t stored, std::uint64_t size);

}  // namespace erisa
