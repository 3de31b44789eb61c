// The local zone as Windows keeps it: per year, one standard and one
// daylight rule, each with a name ("W. Europe Standard Time") rather than
// an abbreviation. A Last-Modified abbreviation thus takes an offset only
// where it is such a name, which in practice leaves offset zero. A name
// has one offset per year, so the year of the date picks it.
#include "platform/localzone_win32.h"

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

// A bias is minutes west of UTC; an offset is seconds east.
std::int64_t eastseconds(LONG bias) { return -static_cast<std::int64_t>(bias) * 60; }

// The zone's rules for `year`. The system takes years from 1601 on, and
// repeats its first year's rules before it; where it has none, the zone's own serve.
TIME_ZONE_INFORMATION rulesfor(DYNAMIC_TIME_ZONE_INFORMATION zone, int year) {
  TIME_ZONE_INFORMATION rules{};
  if (GetTimeZoneInformationForYear(static_cast<USHORT>(std::clamp(year, 1601, 30827)), &zone, &rules)) {
    return rules;
  }
  rules.Bias = zone.Bias;
  rules.StandardBias = zone.StandardBias;
  rules.DaylightBias = zone.DaylightBias;
  rules.StandardDate = zone.StandardDate;
  rules.DaylightDate = zone.DaylightDate;
  std::copy(std::begin(zone.StandardName), std::end(zone.StandardName), rules.StandardName);
  std::copy(std::begin(zone.DaylightName), std::end(zone.DaylightName), rules.DaylightName);
  return rules;
}

bool hasdaylight(const TIME_ZONE_INFORMATION& rules) { return rules.DaylightDate.wMonth != 0; }

// The years the system keeps rules of their own for; before the first and
// after the last, those of the first and of the last hold. Looked up at
// run time: Windows 7 lacks the call, and there only `year` is looked at.
void effectiveyears(DYNAMIC_TIME_ZONE_INFORMATION zone, int year, int* first, int* last) {
  using Lookup = DWORD(WINAPI*)(PDYNAMIC_TIME_ZONE_INFORMATION, LPDWORD, LPDWORD);
  static const Lookup lookup = reinterpret_cast<Lookup>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetDynamicTimeZoneInformationEffectiveYears")));
  DWORD from = 0, to = 0;
  if (lookup && lookup(&zone, &from, &to) == ERROR_SUCCESS && from <= to) {
    *first = static_cast<int>(from);
    *last = static_cast<int>(to);
  } else {
    *first = *last = year;
  }
}

// The daylight offset of the year nearest `year` whose rules have daylight
// time (of two as near, the earlier), `year` itself having none; false
// when no year has.
bool nearestdaylight(const DYNAMIC_TIME_ZONE_INFORMATION& zone, int year, std::int64_t* offset) {
  int first = 0, last = 0;
  effectiveyears(zone, year, &first, &last);
  int from = std::clamp(year, first, last);  // has the rules of `year`
  for (int distance = 1; from - distance >= first || from + distance <= last; ++distance) {
    for (int y : {from - distance, from + distance}) {
      if (y < first || y > last) continue;
      TIME_ZONE_INFORMATION rules = rulesfor(zone, y);
      if (!hasdaylight(rules)) continue;
      *offset = eastseconds(rules.Bias + rules.DaylightBias);
      return true;
    }
  }
  return false;
}

}  // namespace

std::int64_t zoneoffset(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const std::string& name,
                        std::int64_t wall) {
  int year = yearof(wall);
  TIME_ZONE_INFORMATION rules = rulesfor(zone, year);
  if (sameletters(name, nameof(rules.StandardName))) return eastseconds(rules.Bias + rules.StandardBias);
  if (!sameletters(name, nameof(rules.DaylightName))) return 0;
  if (hasdaylight(rules)) return eastseconds(rules.Bias + rules.DaylightBias);
  std::int64_t offset = 0;
  return nearestdaylight(zone, year, &offset) ? offset : 0;
}

std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  return zoneoffset(zone, abbreviation, wall);
}
