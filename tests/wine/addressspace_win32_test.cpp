// The address space a program of this build gets: every one is linked
// large-address-aware, so a 32-bit one reaches past 2 GiB on a 64-bit
// system, as a 64-bit one does anyway.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uintptr_t twogib = std::uintptr_t{1} << 31;

TEST(AddressSpace, ReachesPast2GiB) {
  // Reserved and never committed: address space, no memory.
  constexpr size_t step = 64 << 20;
  std::vector<void*> reserved;
  std::uintptr_t end = 0;
  while (end <= twogib) {
    void* p = VirtualAlloc(nullptr, step, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) break;
    reserved.push_back(p);
    end = std::max(end, reinterpret_cast<std::uintptr_t>(p) + step);
  }
  for (void* p : reserved) VirtualFree(p, 0, MEM_RELEASE);
  EXPECT_GT(end, twogib) << reserved.size() * (step >> 20) << " MiB reserved, all below 2 GiB";
}

}  // namespace
