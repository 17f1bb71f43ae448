// JSON text as every --json document writes it.
#pragma once
#include <string>

namespace erisa {

std::string JsonString(const std::string& utf8);

}  // namespace erisa
