// A program that starts the library (which installs the crash filter) and then writes to
// an unmapped address at a known instruction. Before the fault it writes that instruction's
// CS:EIP to the file named by its argument, so that the suite can check the dialog and log.
// With "breakpoint" as its second argument it runs a breakpoint instruction instead and,
// once resumed, ends with exit code 7.
#include <cstdio>
#include <cstring>

#include "core/lifecycle.h"

extern "C" char crash_site[];
extern "C" char breakpoint_site[];

int main(int argc, char** argv) {
  glsInitializeLibrary();
  unsigned short cs = 0;
  __asm__ volatile("movw %%cs, %0" : "=r"(cs));
  const bool breakpoint = argc > 2 && std::strcmp(argv[2], "breakpoint") == 0;
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "w")) {
      char* site = breakpoint ? breakpoint_site : crash_site;
      std::fprintf(f, "%04X:%08X\n", cs,
                   static_cast<unsigned>(reinterpret_cast<unsigned long>(site)));
      std::fclose(f);
    }
  }
  if (breakpoint) {
    __asm__ volatile(
        ".globl _breakpoint_site\n"
        "_breakpoint_site:\n\t"
        "int3\n\t"
        "nop\n\t");
    glsCloseLibrary();
    return 7;
  }
  // EAX points into the stack and ESI to the data section, so the log has register dumps.
  static char data[256] = "crash target data";
  __asm__ volatile(
      "movl %%esp, %%eax\n\t"
      ".globl _crash_site\n"
      "_crash_site:\n\t"
      "movl $1, 0x10\n\t"
      :
      : "S"(data)
      : "eax", "memory");
  glsCloseLibrary();
  return 0;
}
