// Guarded execution: runs a probe that may fault (an instruction the processor rejects, a
// read through a damaged pointer) and reports the fault instead of ending the process.
#pragma once

namespace platform {

// Calls fn(context) and returns true when it ran to its end, false when it raised a hardware
// fault (access violation, bus error, illegal or privileged instruction). A faulting probe is
// abandoned where it stood, so it must hold no lock or allocation of its own. Meant for short
// probes; the guard is per thread, but on Linux the signal handlers are process-wide while it
// runs.
bool RunFaultGuarded(void (*fn)(void*), void* context);

}  // namespace platform
