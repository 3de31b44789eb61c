#include "pagecount.h"

void PageCount::answer(const std::string& path, int got, bool present) {
  ++answered_;
  if (got != 1) return;
  ++ones_;
  present_ += present;
  auto fetched = present ? bypath_.find(path) : bypath_.try_emplace(path).first;
  if (fetched == bypath_.end()) return;
  ++fetched->second.ones;
  fetched->second.present += present;
}

int PageCount::settle(const std::vector<std::string>& lost) {
  for (const std::string& path : lost) {
    auto it = bypath_.find(path);
    if (it == bypath_.end()) continue;  // not this page's: a snapshot, say
    ones_ -= it->second.ones;
    present_ -= it->second.present;
    bypath_.erase(it);
  }
  bypath_.clear();
  return ones_;
}
