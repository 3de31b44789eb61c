#include "platform/localzone.h"

// Windows names its zones ("W. Europe Standard Time") and abbreviates none,
// so no abbreviation names the local zone there: every one means offset 0.
std::int64_t localzoneoffset(const std::string&, std::int64_t) { return 0; }
