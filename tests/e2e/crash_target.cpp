// A program that starts the library (which installs the crash filter) and then writes to
// an unmapped address at a known instruction. Before the fault it writes that instruction's
// CS:EIP to the file named by its argument, so that the suite can check the dialog and log.
#include <cstdio>

#include "core/lifecycle.h"

extern "C" char crash_site[];

int main(int argc, char** argv) {
  glsInitializeLibrary();
  unsigned short cs = 0;
  __asm__ volatile("movw %%cs, %0" : "=r"(cs));
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%04X:%08X\n", cs, static_cast<unsigned>(reinterpret_cast<unsigned long>(crash_site)));
      std::fclose(f);
    }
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
