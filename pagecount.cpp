#include "pagecount.h"

#include <algorithm>

void PageCount::answer(const std::string& path, int got, Presence found) {
  ++answered_;
  if (got != 1) return;
  ++ones_;
  if (found == Presence::absent) return;
  ++present_;
  if (found == Presence::waiting) ++resting_[path];
}

int PageCount::settle(const std::vector<LostFile>& lost) {
  for (const LostFile& file : lost) {
    if (!file.counted) continue;  // a snapshot counts on no page
    auto later = resting_.find(file.path);
    int resting = later == resting_.end() ? 0 : later->second;
    ones_ -= 1 + resting;
    present_ -= resting;
    if (later != resting_.end()) resting_.erase(later);
  }
  resting_.clear();
  ones_ = std::max(ones_, 0);  // never below 0, whatever the disk reports
  return ones_;
}
