// The system's own reason for the last failure of this thread, for messages that say why
// a file could not be opened, written or moved.
#pragma once
#include <string>

namespace platform {

// Our own code for a path that names something other than a regular file (a FIFO, a
// device, a socket) where only a file will do; outside the system's codes on both targets
// (Windows keeps the bit 29 range for codes of applications).
constexpr int kNotARegularFile = 0x20000001;

// The calling thread's last system error code (POSIX errno, Windows GetLastError); read it
// right after the failing call, before anything else can change it.
int LastSystemError();
// The system's description of `code` in UTF-8, without a final period or line break
// ("No space left on device"); "error N" when the system has none. kNotARegularFile has a
// text of its own.
std::string SystemErrorText(int code);

}  // namespace platform
