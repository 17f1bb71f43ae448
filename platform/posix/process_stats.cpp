/*
 * Reads the peak resident set from getrusage, widened to 64 bits before it is scaled to bytes.
 */
#include "platform/process_stats.h"

#include <sys/resource.h>

namespace platform {

std::uint64_t PeakResidentBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

}  // namespace platform
