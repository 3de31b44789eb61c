// The machine's local time zone, asked for the offset behind an abbreviation.
#pragma once

#include <cstdint>
#include <string>

// The UTC offset in seconds that the local zone uses under `abbreviation`
// for the wall-clock time `wall` (seconds since 1970 as if it were UTC):
// the offset under which the abbreviation is in force at that instant;
// where it is not in force then, the offset of the period nearest in time
// that used it; 0 where the zone never used it.
std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall);
