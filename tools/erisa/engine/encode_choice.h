// `--encode auto`: whether the coder stores a file in fewer bytes than it has, found by
// coding it once and counting the output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

namespace erisa {

// Fills `buffer` with `size` bytes of `in`, fewer only at the end of the file. create hands
// each file to the archive in such whole blocks, so that the stored bytes depend only on the
// file; the choice below codes the same blocks.
std::size_t ReadBlock(std::filebuf& in, char* buffer, std::size_t size);

// True when an "erisa_code" entry of the file (its code and 4-byte checksum) is smaller
// than the file, coded in the writes of `block` bytes that the archive will get, so that
// the answer holds for the entry actually written. Counting stops as soon as the code
// reaches the file's size. Empty when the file cannot be read whole.
std::optional<bool> CodingMakesSmaller(const std::filesystem::path& file, std::uint64_t size,
                                       std::uint32_t block);

}  // namespace erisa
