// Reading the date of a Last-Modified field.
#pragma once

#include <cstdint>
#include <string_view>

// Reads `text` as an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT"; runs
// of blanks as one, names in any letter case, the day name not checked
// against the date). GMT and UTC are UTC; any other zone abbreviation takes
// the offset under which the local time zone has it in force at that
// instant, else that of the zone's period under it nearest in time, or zero
// when the local zone never uses it. False when the text is any other form.
bool readhttpdate(std::string_view text, std::int64_t* unixseconds);
