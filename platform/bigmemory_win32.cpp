#include "platform/bigmemory.h"

// Large pages on Windows need a privilege a user's program does not hold,
// and its page faults are left as they come.
void preferlargepages(void*, size_t) {}
void readyforwriting(void*, size_t) {}
