// Inside the platform layer only: where a file operation asks whether a test armed a fault.
#pragma once
#include "platform/file.h"

namespace platform {

// Counts one operation of `kind`; true, with the error to report, when it is to fail.
bool InjectedFileFault(FileOperation kind, int* systemError);

}  // namespace platform
