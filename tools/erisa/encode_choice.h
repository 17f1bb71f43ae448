// `--encode auto`: whether the coder stores a file in fewer bytes than it has, found by
// coding it once and counting the output.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace erisa {

// True when an "erisa_code" entry of the file (its code and 4-byte checksum) is smaller
// than the file, coded in the writes of `block` bytes that the archive will get, so that
// the answer holds for the entry actually written. Counting stops as soon as the code
// reaches the file's size. Empty when the file cannot be read whole.
std::optional<bool> CodingMakesSmaller(const std::filesystem::path& file, std::uint64_t size,
                                       std::uint32_t block);

}  // namespace erisa
