// The names of the archive's encode types as the command line and JSON give them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace erisa {

const char* encodeTypeName(std::uint32_t type);  // null for an invalid type
std::optional<std::uint32_t> encodeTypeFromName(const std::string& name);

}  // namespace erisa
