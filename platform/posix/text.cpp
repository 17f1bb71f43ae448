// Code page 932 through glibc's iconv (its CP932 table), one character at a time so that
// a byte sequence without a mapping costs one replacement character, as on Windows.
#include "platform/text.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

namespace platform {
namespace {

// Owns one iconv descriptor. When iconv_open fails the descriptor stays -1 and each Convert
// returns -1, so the callers below use their replacement characters.
struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // Converts one unit; returns output bytes or -1.
  int Convert(const char* in, std::size_t inLen, char* out, std::size_t outCap) {
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    // Resets the shift state, so that a unit that failed earlier cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    std::size_t il = inLen, ol = outCap;
    // Input left unread counts as failure too. One UTF-16 unit written into 8 bytes leaves ol at
    // 6, so 2 is returned.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
    return static_cast<int>(outCap - ol);
  }
};

// One descriptor per thread, opened on first use: iconv keeps state in it, so two threads must not
// share one. Naming the byte order keeps iconv from writing a byte order mark.
Converter& ToWide() {
  thread_local Converter c("UTF-16LE", "CP932");
  return c;
}
Converter& ToAnsi() {
  thread_local Converter c("CP932", "UTF-16LE");
  return c;
}

}  // namespace

// A negative srcCount takes the text with its terminator, which is then counted. With no dst, or
// dstCount not positive, units are only counted, so callers ask for the size first and fill on a
// second call. A dst that is too small gives 0, though the units that fitted have been written.
int AnsiToWide(const char* src, int srcCount, char16_t* dst, int dstCount) {
  if (!src) return 0;
  std::size_t n = srcCount < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcCount);
  int written = 0;
  for (std::size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(src[i]);
    char16_t unit;
    if (b < 0x80) {
      unit = b;
      i += 1;
    } else {
      // Bytes 82 A0 go together and give 42 30, read as 0x3042. A lead byte at the very end goes
      // alone and, being incomplete, becomes U+30FB.
      std::size_t len = (IsAnsiLeadByte(b) && i + 1 < n) ? 2 : 1;
      char out[8];
      int got = ToWide().Convert(src + i, len, out, sizeof out);
      unit = got == 2 ? static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                              (static_cast<unsigned char>(out[1]) << 8))
                      : u'\u30FB';
      i += len;
    }
    if (dst && dstCount > 0) {
      if (written >= dstCount) return 0;
      dst[written] = unit;
    }
    ++written;
  }
  return written;
}

int WideToAnsi(const char16_t* src, int srcCount, char* dst, int dstCount) {
  if (!src) return 0;
  std::size_t n;
  if (srcCount < 0) {
    n = 0;
    while (src[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(srcCount);
  }
  int written = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = src[i];
    char out[8];
    int len;
    if (u < 0x80) {
      out[0] = static_cast<char>(u);
      len = 1;
    } else {
      char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      len = ToAnsi().Convert(in, 2, out, sizeof out);
      if (len <= 0) {
        out[0] = '?';
        len = 1;
        // A surrogate pair stands for one character: one replacement for both units.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
          ++i;
      }
    }
    if (dst && dstCount > 0) {
      // A two-byte character is written whole or not at all.
      if (written + len > dstCount) return 0;
      std::memcpy(dst + written, out, static_cast<std::size_t>(len));
    }
    written += len;
  }
  return written;
}

}  // namespace platform
