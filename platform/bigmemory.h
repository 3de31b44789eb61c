// Large buffers: hints to the OS about memory the tool fills front to back.
// Page faults are dear in a virtual machine (about 10 us each on these
// guests): an 11 MiB list body took 29 ms in 4 KiB faults, 8-17 ms made
// ready in 2 MiB steps ahead of the bytes.
#pragma once

#include <cstddef>

// All of `size` bytes at `start` will be written: where the OS can back
// the whole 2 MiB pages inside with large pages, it may.
void preferlargepages(void* start, size_t size);

// `size` bytes at `start` are written next: their pages are made at once.
void readyforwriting(void* start, size_t size);
