#include "platform/httpdate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr std::int64_t rfcexample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::int64_t july = 773311777;        // Mon, 04 Jul 1994 08:49:37 GMT
constexpr std::int64_t hour = 3600;

struct DateCase {
  const char* tz;
  const char* text;
  std::optional<std::int64_t> instant;  // none: not a date of this form
};

class HttpDate : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
  }
  void usezone(const char* tz) { setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(HttpDate, ReadsTheRfc1123Form) {
  const DateCase cases[] = {
      {"UTC", "Sun, 06 Nov 1994 08:49:37 GMT", rfcexample},
      {"Asia/Tokyo", "Sun, 06 Nov 1994 08:49:37 GMT", rfcexample},  // GMT whatever the local zone
      {"America/New_York", "Sun, 06 Nov 1994 08:49:37 UTC", rfcexample},
      {"UTC", "sUN,   06  nov   1994   8:49:37   GMT", rfcexample},  // blanks, letter case, one-digit hour
      {"UTC", "Fri, 06 Nov 1994 08:49:37 GMT", rfcexample},          // the day name is not checked
      {"UTC", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"UTC", "Sun, 29 Feb 2004 23:59:59 GMT", 1078099199},
      {"UTC", "Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},  // past 32-bit seconds
      {"UTC", "Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"UTC", "Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
      {"UTC", "Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
      {"UTC", "Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"UTC", "Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"UTC", "Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"UTC", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"UTC", " Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"UTC", "Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"UTC", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"UTC", "", std::nullopt},
  };
  for (const DateCase& c : cases) {
    usezone(c.tz);
    std::int64_t t = -1;
    bool read = readhttpdate(c.text, &t);
    EXPECT_EQ(read, c.instant.has_value()) << c.tz << " | " << c.text;
    if (read && c.instant) {
      EXPECT_EQ(t, *c.instant) << c.tz << " | " << c.text;
    }
  }
}

TEST_F(HttpDate, OtherAbbreviationsTakeTheLocalZonesOffset) {
  const DateCase cases[] = {
      {"America/New_York", "Sun, 06 Nov 1994 08:49:37 EST", rfcexample + 5 * hour},
      {"America/New_York", "Mon, 04 Jul 1994 08:49:37 EDT", july + 4 * hour},
      // EST is not in force in July; the offset the zone has under it serves.
      {"America/New_York", "Mon, 04 Jul 1994 08:49:37 EST", july + 5 * hour},
      {"Europe/Berlin", "Sun, 06 Nov 1994 08:49:37 CET", rfcexample - 1 * hour},
      {"Europe/Berlin", "Mon, 04 Jul 1994 08:49:37 CEST", july - 2 * hour},
      {"Europe/Berlin", "Sun, 06 Nov 1994 08:49:37 EST", rfcexample},  // not the local zone's: offset zero
      {"UTC", "Sun, 06 Nov 1994 08:49:37 PST", rfcexample},
      // In force at that instant under the abbreviation, where the zone has
      // had it at other offsets before.
      {"Europe/Moscow", "Thu, 15 Nov 2012 08:12:31 MSK", 1352967151 - 4 * hour},  // +3 before 2011
      {"Europe/Moscow", "Thu, 15 Nov 2007 08:12:31 MSK", 1195114351 - 3 * hour},
      {"Asia/Pyongyang", "Sat, 01 Jun 2019 12:00:00 KST", 1559390400 - 9 * hour},  // +8:30 in 1908 and 2016
      {"Asia/Pyongyang", "Wed, 01 Jun 2016 12:00:00 KST", 1464782400 - 8 * hour - 1800},
      {"Europe/Moscow", "Sun, 26 Oct 2014 01:30:00 MSK", 1414287000 - 4 * hour},  // read twice: the earlier
      {"Europe/Dublin", "Sat, 01 Jul 2000 12:00:00 IST", 962452800 - 1 * hour},   // +0:34:39 in 1916
      // Not in force then: the offset of the nearest period under it.
      {"Europe/Dublin", "Sat, 01 Jan 2000 12:00:00 IST", 946728000 - 1 * hour},
      {"Europe/Dublin", "Fri, 01 Dec 1916 12:00:00 IST", -1675166400 - 2079},      // ended in October 1916
      {"Europe/Dublin", "Wed, 01 Mar 1922 12:00:00 IST", -1509624000 - 1 * hour},  // began in March 1922
      {"Asia/Pyongyang", "Sat, 01 Jun 2019 12:00:00 JST", 1559390400 - 9 * hour},
  };
  for (const DateCase& c : cases) {
    usezone(c.tz);
    std::int64_t t = -1;
    ASSERT_TRUE(readhttpdate(c.text, &t)) << c.tz << " | " << c.text;
    EXPECT_EQ(t, *c.instant) << c.tz << " | " << c.text;
  }
}

}  // namespace
