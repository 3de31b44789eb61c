#include "platform/httpdate.h"

#include <date/date.h>

#include <optional>
#include <string>

#include "platform/localzone.h"

namespace {

constexpr std::string_view daynames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::string_view monthnames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};

// A cursor over the date text; each take* consumes what it reads.
struct Reader {
  std::string_view rest;

  bool takechar(char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  // One blank or a run of them.
  bool takeblanks() {
    if (!takechar(' ')) return false;
    while (takechar(' ')) {
    }
    return true;
  }
  // Exactly `min` to `max` ASCII digits.
  bool takenumber(size_t min, size_t max, int* value) {
    size_t n = 0;
    *value = 0;
    while (n < max && n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      *value = *value * 10 + (rest[n] - '0');
      ++n;
    }
    if (n < min) return false;
    rest.remove_prefix(n);
    return true;
  }
  // A three-letter English name out of `names`, any letter case.
  template <size_t N>
  bool takename(const std::string_view (&names)[N], int* index) {
    if (rest.size() < 3) return false;
    std::string lower;
    for (char c : rest.substr(0, 3)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == lower) {
        *index = static_cast<int>(i);
        rest.remove_prefix(3);
        return true;
      }
    }
    return false;
  }
};

// A zone abbreviation is three to five ASCII letters and the end of the text.
bool iszoneabbreviation(std::string_view text) {
  if (text.size() < 3 || text.size() > 5) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

struct Fields {
  int year, month, day, hour, minute, second;
  std::string zone;
};

std::optional<Fields> readfields(std::string_view text) {
  Reader r{text};
  Fields f{};
  int dayname = 0;
  if (!r.takename(daynames, &dayname) || !r.takechar(',') || !r.takeblanks()) return {};
  if (!r.takenumber(2, 2, &f.day) || !r.takeblanks()) return {};
  if (!r.takename(monthnames, &f.month) || !r.takeblanks()) return {};
  if (!r.takenumber(4, 4, &f.year) || !r.takeblanks()) return {};
  if (!r.takenumber(1, 2, &f.hour) || !r.takechar(':')) return {};
  if (!r.takenumber(2, 2, &f.minute) || !r.takechar(':')) return {};
  if (!r.takenumber(2, 2, &f.second) || !r.takeblanks()) return {};
  if (!iszoneabbreviation(r.rest)) return {};
  f.month += 1;
  f.zone = std::string(r.rest);
  return f;
}

}  // namespace

bool readhttpdate(std::string_view text, std::int64_t* unixseconds) {
  std::optional<Fields> f = readfields(text);
  if (!f) return false;
  using namespace date;
  year_month_day ymd{year{f->year}, month{static_cast<unsigned>(f->month)},
                     day{static_cast<unsigned>(f->day)}};
  if (!ymd.ok() || f->hour > 23 || f->minute > 59 || f->second > 59) return false;
  // The fields as written, taken as if they were UTC.
  // Days count in 32 bits: widened before the multiplication, which would
  // overflow for dates from 2038 on.
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  std::int64_t wall = days * 86400 + f->hour * 3600 + f->minute * 60 + f->second;
  std::int64_t offset = 0;
  if (f->zone != "GMT" && f->zone != "UTC") offset = localzoneoffset(f->zone, wall);
  *unixseconds = wall - offset;
  return true;
}
