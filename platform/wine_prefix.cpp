/*
 * Prefers the explicit prefix, then one under home, so "/home/u" and "/home/u/" both give
 * "/home/u/.wine".
 */
#include "platform/wine_prefix.h"

namespace platform {

std::string DefaultWinePrefix(const char* winePrefix, const char* home) {
  if (winePrefix && *winePrefix) return winePrefix;
  if (!home || !*home) return std::string();
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  return folder + ".wine";
}

}  // namespace platform
