// The Wine prefix a Linux program uses when it is given none, as Wine itself picks it: one
// rule for the registry (platform/posix/registry.cpp) and the tool's choice of prefix.
#pragma once
#include <string>

namespace platform {

// `winePrefix` ($WINEPREFIX) when it is set and not empty, else `home` ($HOME) followed by
// "/.wine" when that is set and not empty, else "": no default, so that a missing HOME
// never turns into "/.wine" at the root of the file system. Null stands for unset. The
// texts are host paths (UTF-8), kept as given.
std::string DefaultWinePrefix(const char* winePrefix, const char* home);

}  // namespace platform
