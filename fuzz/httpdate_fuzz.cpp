// The date reader, fed any text, against a reference that splits the text
// into blank-separated words and counts days year by year; and every date
// read must read back the same when written out again in the GMT form.
// The local zone is UTC here, so every zone abbreviation means offset 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpdate.h"

namespace {

// Lower case, as nameindex compares a folded letter with them. The order counts: gmtform indexes
// this table by weekday with Sunday as 0.
const char* const days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                              "jul", "aug", "sep", "oct", "nov", "dec"};

// True for an empty text, so callers check the length as well.
bool allof(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects digits alone; reference tests that first and passes at most four, so the sum can't
// overflow.
int number(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// The index of a three-letter name in `names`, any letter case, or -1.
int nameindex(std::string_view word, const char* const* names, int count) {
  if (word.size() != 3) return -1;
  for (int i = 0; i < count; ++i) {
    bool same = true;
    for (int k = 0; k < 3; ++k) same = same && (word[k] | 0x20) == names[i][k] && letter(word[k]);
    if (same) return i;
  }
  return -1;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthlength(int y, int m) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : lengths[m - 1];
}

// Days from 1970-01-01 to the date, negative before it. For 1969-12-31: -365 for the year, +334
// for the months before December, +31 - 1, which gives -1.
std::int64_t daysbefore(int y, int m, int d) {
  std::int64_t n = 0;
  for (int k = 1970; k < y; ++k) n += leap(k) ? 366 : 365;
  for (int k = y; k < 1970; ++k) n -= leap(k) ? 366 : 365;
  for (int k = 1; k < m; ++k) n += monthlength(y, k);
  return n + d - 1;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  // "<=" lets a blank at the end yield one more, empty word, so a date followed by a blank has six
  // words and is refused.
  while (at <= text.size()) {
    size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    out.push_back(text.substr(at, blank - at));
    at = blank + 1;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return out;
}

std::optional<std::int64_t> reference(std::string_view text) {
  // "Ddd," then at least one blank, then five words with runs of blanks between.
  if (text.size() < 5 || nameindex(text.substr(0, 3), days, 7) < 0 || text[3] != ',' || text[4] != ' ') {
    return {};
  }
  size_t rest = 5;
  while (rest < text.size() && text[rest] == ' ') ++rest;
  std::vector<std::string_view> w = words(text.substr(rest));
  if (w.size() != 5) return {};
  std::string_view day = w[0], month = w[1], year = w[2], clock = w[3], zone = w[4];
  if (day.size() != 2 || !allof(day, digit) || year.size() != 4 || !allof(year, digit)) return {};
  int m = nameindex(month, months, 12) + 1;
  // An unknown name gave -1, hence 0 here; this must be ruled out before monthlength indexes its
  // table with m - 1.
  if (m == 0) return {};
  size_t colon = clock.find(':');
  // A missing colon is npos and fails "colon > 2". The exact size keeps the later indexes inside
  // the word: "8:05:09" has its colon at 1 and 7 characters.
  if (colon < 1 || colon > 2 || clock.size() != colon + 6 || clock[colon + 3] != ':') return {};
  std::string_view h = clock.substr(0, colon), mi = clock.substr(colon + 1, 2),
                   s = clock.substr(colon + 4, 2);
  if (!allof(h, digit) || !allof(mi, digit) || !allof(s, digit)) return {};
  if (zone.size() < 3 || zone.size() > 5 || !allof(zone, letter)) return {};
  int y = number(year), d = number(day);
  // Second 60 is refused. The weekday is not compared with the date: a wrong but real day name
  // still reads.
  if (d < 1 || d > monthlength(y, m) || number(h) > 23 || number(mi) > 59 || number(s) > 59) return {};
  return daysbefore(y, m, d) * 86400 + number(h) * 3600 + number(mi) * 60 + number(s);
}

// `t` in the GMT form, for years 0 to 9999.
std::string gmtform(std::int64_t t) {
  // Division rounded down, so that the second of the day is never negative: t = -1 gives day -1
  // and second 86399, which is 23:59:59.
  std::int64_t daynumber = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t second = t - daynumber * 86400;
  int y = 1970, m = 1;
  // Counted from 0, first from 1970-01-01, then within the year, then within the month; hence the
  // d + 1 when printed.
  std::int64_t d = daynumber;
  while (d < 0) d += leap(--y) ? 366 : 365;
  while (d >= (leap(y) ? 366 : 365)) d -= leap(y++) ? 366 : 365;
  while (d >= monthlength(y, m)) d -= monthlength(y, m++);
  // The remainder of a negative day can be negative, so 7 is added first: day -1 gives (-1 + 7 +
  // 4) % 7 = 3, a Wednesday.
  int weekday = static_cast<int>(((daynumber % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  char text[64];
  std::snprintf(text, sizeof text, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT", days[weekday],
                static_cast<int>(d + 1), months[m - 1], y, static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return text;
}

void fail(const char* what, std::string_view text) {
  // The view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Runs once before the first input, and replaces a TZ already set, so that results don't depend
  // on the machine's zone.
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t t = -1;
  bool read = readhttpdate(text, &t);
  std::optional<std::int64_t> want = reference(text);
  if (read != want.has_value()) fail(read ? "read, but not a date" : "a date, but not read", text);
  if (!read) return 0;
  // *want holds a value here, since both readers agreed that the text is a date.
  if (t != *want) fail("another instant", text);
  std::string again = gmtform(t);
  std::int64_t back = -1;
  if (!readhttpdate(again, &back) || back != t) fail("does not read back", again);
  return 0;
}
