// The machine's local time zone, asked for the offset behind an abbreviation.
#pragma once

#include <cstdint>
#include <string>

// The UTC offset in seconds that the local zone uses under `abbreviation`
// for the wall-clock time `wall` (seconds since 1970 as if it were UTC):
// the offset in force then when the abbreviation is in force then, else
// the first the zone has ever used under it, else 0.
std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall);
