// The offset behind a zone name, for a zone that Windows describes; the
// local zone's lookup uses it, and tests give it zones other than the local one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The UTC offset in seconds that `zone` has under `name` (its standard or
// its daylight name, any letter case) for the wall-clock time `wall`, by
// the rules the system keeps for that year: the standard name takes the
// year's standard offset; the daylight name the year's daylight offset, or
// in a year without daylight time that of the nearest year with it; 0 for
// any other name, and for a daylight name the zone never uses.
std::int64_t zoneoffset(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const std::string& name,
                        std::int64_t wall);
