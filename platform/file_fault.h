// Inside the platform layer only: where a file operation asks whether a test armed a fault.
#pragma once
#include "platform/file.h"

namespace platform {

// Counts one operation of `kind`; true, with the error to report, when it is to fail.
// Without ESL_FAULT_INJECTION nothing is counted and nothing fails.
#if ESL_FAULT_INJECTION
bool InjectedFileFault(FileOperation kind, int* systemError);
#else
inline bool InjectedFileFault(FileOperation, int*) { return false; }
#endif

}  // namespace platform
