/*
 * Decides where an update walk may stop and which id its record moves to. For each page, listed
 * looks for the recorded id and ended then folds the page's count into whole_, which stays false
 * once it turns false; moveto draws on both.
 */
#include "frontier.h"

#include <utility>

#include "listpage.h"

Frontier::Frontier(std::string recorded, int lastpage)
    : recorded_(std::move(recorded)), lastpage_(lastpage) {}

void Frontier::listed(int page, int status, const RecordList& records, size_t photos) {
  listedpage_ = page;
  listedstatus_ = status;
  listedrecords_ = records.size();
  listedphotos_ = photos;
  // Stands before the early return because a walk with an empty recorded_ needs newest_ too, for
  // moveto.
  if (page == 1 && records.size() > 0) newest_ = records.id(0);
  if (frontierpage_ != 0 || recorded_.empty()) return;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records.idview(i) == recorded_) {
      frontierpage_ = page;
      return;
    }
  }
}

bool Frontier::holds(int page) const { return frontierpage_ != 0 && frontierpage_ == page; }

// A page the walk could not list, or whose list it could not read whole,
// was never told: the walk is not complete.
void Frontier::ended(int page, int count) {
  // Page 3 ending right after page 1 fails this, as does a page listed never reported.
  bool told = listedpage_ == page && page == endedpage_ + 1;
  whole_ =
      whole_ && told && listedstatus_ == 200 && count >= 0 && static_cast<size_t>(count) == listedphotos_;
  lastempty_ = told && listedrecords_ == 0;
  endedpage_ = page;
}

bool Frontier::complete() const {
  // Before any page has ended, endedpage_ and frontierpage_ can both be 0 and would compare equal
  // below.
  if (!whole_ || endedpage_ == 0) return false;
  return lastempty_ || endedpage_ == frontierpage_ || endedpage_ == lastpage_;
}

std::string Frontier::moveto() const {
  if (!complete() || newest_.empty() || newest_ == recorded_) return "";
  return newest_;
}

std::string Frontier::stopline(int page) {
  return "=== update: page " + std::to_string(page) + " holds the last complete export's newest photo ===\n";
}
