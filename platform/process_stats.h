// Figures about the running process, for the benchmarks' memory measurements.
#pragma once
#include <cstdint>

namespace platform {

// The largest resident set (working set) the process has had so far, in bytes; 0 when the
// system does not say.
std::uint64_t PeakResidentBytes();

}  // namespace platform
