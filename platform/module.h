// The running program's own file, and the Wine prefix that Linux callers may take the
// machine's registry and drives from.
#pragma once
#include <string>

namespace platform {

// The full path of the running program's file in code page 932, whole however long;
// "" when the system cannot tell. Windows: the module file of the process. POSIX: the
// executable /proc/self/exe leads to.
std::string ModulePath();

// POSIX: takes a Wine prefix (a UTF-8 host folder) as the machine: its system.reg is the
// registry's machine tree and each drive letter in its dosdevices folder is mapped to the
// folder the link leads to (see platform/file.h), so that paths read from that registry
// open as Wine's programs would open them. False when the folder does not exist. Windows:
// the system's own registry and drives apply; returns false.
bool UseWinePrefix(const char* hostFolder);

}  // namespace platform
