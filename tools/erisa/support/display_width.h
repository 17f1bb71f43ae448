// How wide UTF-8 text shows on a terminal, and cutting it to a width.
#pragma once
#include <string>

namespace erisa {

// How many columns a UTF-8 text takes on a terminal (East Asian wide characters take two).
int DisplayWidth(const std::string& utf8);
// The end of a UTF-8 text that fits in `width` columns, led by "..." when it was cut.
std::string FitFromEnd(const std::string& utf8, int width);

}  // namespace erisa
