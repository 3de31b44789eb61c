#include <date/tz.h>

#include <algorithm>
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

// Every offset the zone has used under each abbreviation, in the order of
// first use; walked once per run and zone.
const std::map<std::string, std::vector<std::int64_t>>& offsetsbyname(const date::time_zone* zone) {
  static std::map<const date::time_zone*, std::map<std::string, std::vector<std::int64_t>>> cache;
  auto [it, fresh] = cache.try_emplace(zone);
  if (!fresh) return it->second;
  using namespace date;
  sys_seconds at = sys_days(year{1800} / 1 / 1);
  const sys_seconds last = sys_days(year{2200} / 1 / 1);
  while (at < last) {
    sys_info info = zone->get_info(at);
    std::vector<std::int64_t>& offsets = it->second[info.abbrev];
    std::int64_t offset = info.offset.count();
    if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) offsets.push_back(offset);
    if (info.end <= at) break;
    at = info.end;
  }
  return it->second;
}

}  // namespace

std::int64_t localzoneoffset(const std::string& abbreviation, std::int64_t wall) {
  const date::time_zone* zone = localzone();
  if (!zone) return 0;
  try {
    auto& byname = offsetsbyname(zone);
    auto found = byname.find(abbreviation);
    if (found == byname.end()) return 0;
    for (std::int64_t offset : found->second) {
      date::sys_seconds instant{std::chrono::seconds(wall - offset)};
      if (zone->get_info(instant).abbrev == abbreviation) return offset;
    }
    return found->second.front();
  } catch (const std::exception&) {
    return 0;
  }
}
