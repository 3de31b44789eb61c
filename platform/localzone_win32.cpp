// The local zone as Windows keeps it: per year, one standard and one
// daylight rule, each with a name ("W. Europe Standard Time") rather than
// an abbreviation. A Last-Modified abbreviation thus takes an offset only
// where it is such a name, which in practice leaves offset zero.
#include <windows.h>

#include <date/date.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "platform/localzone.h"
#include "platform/text.h"
#include "platform/widetext_win32.h"

namespace {

// A zone name as UTF-8; the system's arrays are terminated within their size.
std::string nameof(const WCHAR (&name)[32]) { return narrowed({name, wcsnlen(name, 32)}); }

int yearof(std::int64_t wall) {
  using namespace date;
  sys_days day{days{wall >= 0 ? wall / 86400 : (wall - 86399) / 86400}};
  return static_cast<int>(year_month_day(day).year());
}

}  // namespace

std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  int year = yearof(wall);
  TIME_ZONE_INFORMATION rules{};
  // The rules of that year where the system has them, else today's.
  if (year < 1601 || year > 30827 ||
      !GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules)) {
    rules.Bias = zone.Bias;
    rules.StandardBias = zone.StandardBias;
    rules.DaylightBias = zone.DaylightBias;
    std::copy(std::begin(zone.StandardName), std::end(zone.StandardName), rules.StandardName);
    std::copy(std::begin(zone.DaylightName), std::end(zone.DaylightName), rules.DaylightName);
  }
  // A bias is minutes west of UTC; an offset is seconds east.
  if (sameletters(abbreviation, nameof(rules.StandardName))) {
    return -static_cast<std::int64_t>(rules.Bias + rules.StandardBias) * 60;
  }
  if (sameletters(abbreviation, nameof(rules.DaylightName))) {
    return -static_cast<std::int64_t>(rules.Bias + rules.DaylightBias) * 60;
  }
  return 0;
}
