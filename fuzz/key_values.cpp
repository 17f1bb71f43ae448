// Fuzz target: arbitrary text read as KeyValues (Steam's .vdf files), and the library
// folders taken from it as from libraryfolders.vdf.
#include <cstdint>
#include <string_view>

#include "tools/erisa/host/key_values.h"
#include "tools/erisa/host/steam_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  erisa::KeyValues file;
  std::string error;
  if (erisa::ParseKeyValues(text, file, error)) {
    (void)erisa::LibraryPathsIn(file);
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
