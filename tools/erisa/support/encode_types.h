// The names of the archive's encode types as the command line and JSON give them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace erisa {

const char* EncodeTypeName(std::uint32_t type);  // null for an invalid type
std::optional<std::uint32_t> EncodeTypeFromName(const std::string& name);

}  // namespace erisa
