#include <date/tz.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/localzone.h"

namespace {

// TZ names the zone when set, as the C library takes it; otherwise the
// system's own. A zone the database does not know is UTC, as for the C library.
const date::time_zone* localzone() {
  try {
    const char* tz = std::getenv("TZ");
    if (tz && *tz) return date::locate_zone(*tz == ':' ? tz + 1 : tz);
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A stretch of time [begin, end) in UTC seconds with one offset.
struct Period {
  std::int64_t begin, end, offset;
};

// The zone's periods under each abbreviation, in the order of time, from
// 1800 to 2200 (the first reaches back to the beginning of time, the last
// on to its end where the zone stops changing); walked once per run and zone.
const std::map<std::string, std::vector<Period>>& periodsbyname(const date::time_zone* zone) {
  static std::map<const date::time_zone*, std::map<std::string, std::vector<Period>>> cache;
  auto [it, fresh] = cache.try_emplace(zone);
  if (!fresh) return it->second;
  using namespace date;
  sys_seconds at = sys_days(year{1800} / 1 / 1);
  const sys_seconds last = sys_days(year{2200} / 1 / 1);
  while (at < last) {
    sys_info info = zone->get_info(at);
    it->second[info.abbrev].push_back(
        {info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(), info.offset.count()});
    if (info.end <= at) break;
    at = info.end;
  }
  return it->second;
}

// How far the wall-clock time `wall`, read with the period's offset, lies
// from the period: 0 when inside it.
std::int64_t distance(const Period& p, std::int64_t wall) {
  std::int64_t instant = wall - p.offset;
  if (instant < p.begin) return p.begin - instant;
  if (instant >= p.end) return instant - p.end + 1;
  return 0;
}

}  // namespace

std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall) {
  const date::time_zone* zone = localzone();
  if (!zone) return 0;
  try {
    auto& byname = periodsbyname(zone);
    auto found = byname.find(abbreviation);
    if (found == byname.end()) return 0;
    // The period in force under the abbreviation, else the nearest in time;
    // of two (a wall-clock hour read twice) the earlier.
    const Period* nearest = &found->second.front();
    for (const Period& p : found->second) {
      if (distance(p, wall) < distance(*nearest, wall)) nearest = &p;
    }
    return nearest->offset;
  } catch (const std::exception&) {
    return 0;
  }
}
