// A 32-bit program whose CPU is qemu's software translation (its CPUID
// names the hypervisor "TCGTCGTCGTCG") runs one thread: qemu-i386's user
// mode keeps one table of segment descriptors for all the threads of a
// process, so that a 32-bit Wine process with several threads picks up
// another thread's thread block now and then (illegal instructions at
// address 0, a corrupted heap, a wait that fails), however the threads
// share their work; with one thread it runs clean.
#include "platform/threads.h"

#if defined(__i386__)
#include <cpuid.h>

#include <cstring>

namespace {

bool translatedbyqemu() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 31))) return false;  // no hypervisor
  __cpuid(0x40000000, a, b, c, d);
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &c, 4);
  std::memcpy(vendor + 8, &d, 4);
  return std::memcmp(vendor, "TCGTCGTCGTCG", 12) == 0;
}

}  // namespace

bool severalthreads() {
  static const bool several = !translatedbyqemu();
  return several;
}

#else

bool severalthreads() { return true; }

#endif
