// The local zone on Windows has names, not abbreviations: an abbreviation
// takes an offset only where it is one of the zone's names.
#include <windows.h>

#include <gtest/gtest.h>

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
  EXPECT_EQ(localzoneoffset("EASTERN STANDARD TIME", july1994), -5 * 3600) << "not in force then, all the same";
}

}  // namespace
