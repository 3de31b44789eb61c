// The local zone on Windows has names, not abbreviations: an abbreviation
// takes an offset only where it is one of the zone's names.
#include "platform/localzone_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/localzone.h"
#include "platform/widetext_win32.h"

namespace {

constexpr std::int64_t january1994 = 757382400;  // Sat, 01 Jan 1994 00:00:00 as wall time
constexpr std::int64_t july1994 = 773020800;     // Fri, 01 Jul 1994 00:00:00

DYNAMIC_TIME_ZONE_INFORMATION systemzone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  GetDynamicTimeZoneInformation(&zone);
  return zone;
}

TEST(LocalZone, AbbreviationsAreNoNamesOfTheSystemsZone) {
  for (const char* abbreviation : {"EST", "EDT", "CET", "CEST", "PST", "JST", "BST", "XYZ"}) {
    EXPECT_EQ(localzoneoffset(abbreviation, january1994), 0) << abbreviation;
    EXPECT_EQ(localzoneoffset(abbreviation, july1994), 0) << abbreviation;
  }
}

TEST(LocalZone, TheZonesOwnNamesTakeItsOffsets) {
  DYNAMIC_TIME_ZONE_INFORMATION zone = systemzone();
  std::string standard = narrowed(zone.StandardName), daylight = narrowed(zone.DaylightName);
  ASSERT_FALSE(standard.empty());
  EXPECT_EQ(localzoneoffset(standard, january1994), -60 * (zone.Bias + zone.StandardBias)) << standard;
  EXPECT_EQ(localzoneoffset(daylight, july1994), -60 * (zone.Bias + zone.DaylightBias)) << daylight;
}

// The run under Wine sets the machine's zone to New York for this one.
TEST(LocalZone, NewYorksNamesInAnyLetterCase) {
  if (narrowed(systemzone().TimeZoneKeyName) != "Eastern Standard Time") {
    GTEST_SKIP() << "the machine's zone is not New York's";
  }
  EXPECT_EQ(localzoneoffset("Eastern Standard Time", january1994), -5 * 3600);
  EXPECT_EQ(localzoneoffset("eastern daylight time", july1994), -4 * 3600);
  EXPECT_EQ(localzoneoffset("EASTERN STANDARD TIME", july1994), -5 * 3600)
      << "not in force then, all the same";
}

// The zone the system keeps under `key` ("Russian Standard Time").
DYNAMIC_TIME_ZONE_INFORMATION zonenamed(const wchar_t* key) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  wcsncpy(zone.TimeZoneKeyName, key, 127);
  return zone;
}

constexpr std::int64_t hour = 3600;

struct ZoneCase {
  const wchar_t* zone;
  const char* name;
  std::int64_t wall;
  std::int64_t offset;
};

// The system's rules change from year to year for these zones; a name takes
// the offset it has in the date's year.
TEST(LocalZone, ANameTakesTheOffsetOfTheDatesYear) {
  const ZoneCase cases[] = {
      // 15 Nov 2012, 15 Nov 2007, 1 Jul 2007
      {L"Russian Standard Time", "Russian Standard Time", 1352967151, 4 * hour},
      {L"Russian Standard Time", "Russian Standard Time", 1195114351, 3 * hour},
      {L"Russian Standard Time", "russian daylight time", 1183291200, 4 * hour},
      // 1 Jun 2019, 1 Jun 2016
      {L"North Korea Standard Time", "North Korea Standard Time", 1559390400, 9 * hour},
      {L"North Korea Standard Time", "North Korea Standard Time", 1464782400, 8 * hour + 1800},
      // 1 Jul 2000
      {L"GMT Standard Time", "GMT Daylight Time", 962452800, 1 * hour},
      // No daylight time that year: the nearest year's with it. 1 Jul 2013
      // and 1 Jan 9999 take 2014's, 1 Jun 2017 takes 2018's.
      {L"Russian Standard Time", "Russian Daylight Time", 1372680000, 4 * hour},
      {L"Russian Standard Time", "Russian Daylight Time", 253370764800, 4 * hour},
      {L"North Korea Standard Time", "North Korea Daylight Time", 1496318400, 8 * hour + 1800},
      // Never daylight time: the name is never in force.
      {L"Korea Standard Time", "Korea Daylight Time", 1559390400, 0},
      {L"Korea Standard Time", "Korea Standard Time", 1559390400, 9 * hour},
      {L"Korea Standard Time", "KST", 1559390400, 0},
  };
  for (const ZoneCase& c : cases) {
    EXPECT_EQ(zoneoffset(zonenamed(c.zone), c.name, c.wall), c.offset) << narrowed(c.zone) << " | " << c.name;
  }
}

}  // namespace
