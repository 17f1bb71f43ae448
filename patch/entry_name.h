// The one rule for an archive entry's name written as a path component: what every reader
// that turns entries into files (the patch procedure, the tool's extract and verify) checks.
#pragma once

enum class EEntryNameFault {
  None,
  Empty,
  Dot,          // "."
  DotDot,       // ".."
  Separator,    // "\" or "/" standing as a character of its own
  Colon,        // a drive or stream colon
  Control,      // 0x00..0x1F or 0x7F
  NotShiftJis,  // a byte or code that code page 932 does not define
};

// Reads the name (code page 932, zero-terminated) character by character as Windows does
// (platform::NextAnsiChar): a 0x5C that is the second byte of a double-byte character is
// part of it, but a lead byte before "/", "\" or a control byte does not hide them.
EEntryNameFault ESLCheckEntryName(const char* name);
