/*
 * Tells callers that on this platform several threads may run.
 */
#include "platform/threads.h"

bool severalthreads() { return true; }
