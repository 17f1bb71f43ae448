// The running program's own file.
#pragma once
#include <string>

namespace platform {

// The full path of the running program's file in code page 932, whole however long;
// "" when the system cannot tell. Windows: the module file of the process. POSIX: the
// executable /proc/self/exe leads to.
std::string ModulePath();

}  // namespace platform
