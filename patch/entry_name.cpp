#include "patch/entry_name.h"

#include <cstring>

#include "platform/text.h"

EEntryNameFault ESLCheckEntryName(const char* name) {
  if (!name || !*name) return EEntryNameFault::Empty;
  if (std::strcmp(name, ".") == 0) return EEntryNameFault::Dot;
  if (std::strcmp(name, "..") == 0) return EEntryNameFault::DotDot;
  std::size_t left = std::strlen(name);
  EEntryNameFault fault = EEntryNameFault::None;
  for (const char* p = name; left > 0;) {
    platform::AnsiChar c = platform::NextAnsiChar(p, left);
    if (c.length == 1) {
      unsigned char b = static_cast<unsigned char>(*p);
      // A separator or a control byte outweighs a bad code before it: it is what would
      // take the name out of its folder.
      if (b == '\\' || b == '/') return EEntryNameFault::Separator;
      if (b == ':') return EEntryNameFault::Colon;
      if (b < 0x20 || b == 0x7F) return EEntryNameFault::Control;
    }
    if (!c.valid && fault == EEntryNameFault::None) fault = EEntryNameFault::NotShiftJis;
    p += c.length;
    left -= c.length;
  }
  return fault;
}
