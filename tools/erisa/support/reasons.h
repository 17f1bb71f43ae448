// Why something failed, as the tool's messages append it: the library's error texts as
// UTF-8 and the system's description of a failure's code.
#pragma once
#include <string>

#include "archive/erisa_archive.h"

namespace erisa {

// " (library: TEXT)" for the error the archive or container keeps, or "" when it has none.
std::string LibraryReason(const EMCFile& file);
// The same for such an error's text (code page 932) kept elsewhere; "" for null or empty.
std::string LibraryReason(const char* text);
// ": TEXT" with the system's description of a failure's code, or "" for 0.
std::string SystemReason(int code);

}  // namespace erisa
