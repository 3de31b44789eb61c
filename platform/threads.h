// Whether the process may run its work on several threads at once: the
// photos of --jobs N are fetched one at a time where it may not, which
// prints and stores the same, only later.
#pragma once

// Each system's own (platform/posix/threads.cpp, platform/win32/threads.cpp).
bool severalthreads();
