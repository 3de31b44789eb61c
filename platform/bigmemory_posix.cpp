#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/bigmemory.h"

namespace {

// The whole pages of `unit` bytes inside [start, start + size).
bool inside(void* start, size_t size, std::uintptr_t unit, std::uintptr_t* from, std::uintptr_t* to) {
  auto first = reinterpret_cast<std::uintptr_t>(start);
  *from = (first + unit - 1) & ~(unit - 1);
  *to = (first + size) & ~(unit - 1);
  return *to > *from;
}

}  // namespace

// Both are hints: a kernel without them, or one that refuses, changes
// nothing but the time taken.
void preferlargepages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
  std::uintptr_t from, to;
  if (inside(start, size, 2 << 20, &from, &to)) {
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#else
  (void)start, (void)size;
#endif
}

void readyforwriting(void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t from, to;
  if (inside(start, size, page, &from, &to)) {
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#else
  (void)start, (void)size;
#endif
}
