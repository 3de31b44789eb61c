// The rule of an update walk, over walks written out page by page: where
// it stops, and whether the record may move (and to what).
#include "frontier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listpage.h"

namespace {

constexpr int notold = -1;  // a page whose list could not be had or read whole

// One list page as the walk met it.
struct Page {
  int status;                      // its last answer, or notold
  std::vector<std::string> types;  // its records' types, in order; ids follow from the page
  int count;                       // its photos on the disk
};

// The id of record `i` of page `page`: the newest first, pages of up to 100.
std::string idof(int page, size_t i) { return std::to_string(9000 - page * 100 - static_cast<int>(i)); }

bool isphoto(const std::string& tp) { return tp == "jpg" || tp == "png" || tp == "gif"; }

// Every photo of a page of `n` on the disk.
Page full(int n) { return {200, std::vector<std::string>(n, "jpg"), n}; }
Page empty() { return {200, {}, 0}; }

struct Walk {
  const char* name;
  std::string recorded;
  int lastpage;
  std::vector<Page> pages;
  int stoppedat;  // the page after which the walk stopped at the frontier; 0: it did not
  bool complete;
  std::string moveto;
};

// The page loop of the tool, with the rule told as the tool tells it.
void walk(const Walk& w) {
  SCOPED_TRACE(w.name);
  Frontier frontier(w.recorded, w.lastpage);
  int stoppedat = 0;
  for (int i = 1; i <= w.lastpage && i <= static_cast<int>(w.pages.size()); ++i) {
    const Page& p = w.pages[i - 1];
    RecordList records;
    size_t photos = 0;
    for (size_t r = 0; r < p.types.size(); ++r) {
      records.add(idof(i, r), p.types[r]);
      photos += isphoto(p.types[r]);
    }
    bool nophoto = false;
    if (p.status != notold) {
      frontier.listed(i, p.status, records, photos);
      nophoto = !p.types.empty() && photos == 0;
    }
    frontier.ended(i, p.count);
    if (p.count == 0 && !nophoto) break;
    if (frontier.holds(i)) {
      stoppedat = i;
      break;
    }
  }
  EXPECT_EQ(stoppedat, w.stoppedat);
  EXPECT_EQ(frontier.complete(), w.complete);
  EXPECT_EQ(frontier.moveto(), w.moveto);
}

TEST(Frontier, StopsAtThePageThatHoldsItAndMovesOnlyAfterACompleteWalk) {
  const std::string newest = idof(1, 0);
  const Walk walks[] = {
      {"no record: the whole list, and the record is written",
       "",
       999,
       {full(3), full(3), empty()},
       0,
       true,
       newest},
      {"nothing new: page 1 alone, the record stays as it is",
       newest,
       999,
       {full(3), full(3), empty()},
       1,
       true,
       ""},
      {"new photos on page 1 above the frontier",
       idof(1, 2),
       999,
       {full(4), full(4), empty()},
       1,
       true,
       newest},
      {"new photos across a page boundary: the frontier's page, then the stop",
       idof(2, 1),
       999,
       {full(3), full(3), full(3), empty()},
       2,
       true,
       newest},
      {"a photo above the frontier not on the disk",
       idof(2, 1),
       999,
       {{200, {"jpg", "png", "gif"}, 2}, full(3), full(3), empty()},
       2,
       false,
       ""},
      {"a photo of the frontier's page below it not on the disk: the stricter rule",
       idof(2, 0),
       999,
       {full(3), {200, {"jpg", "jpg", "jpg"}, 2}, full(3), empty()},
       2,
       false,
       ""},
      {"the frontier's page with none of its photos on the disk ends the walk",
       idof(2, 0),
       999,
       {full(3), {200, {"jpg", "jpg"}, 0}, full(3), empty()},
       0,
       false,
       ""},
      {"a list page before the frontier's that could not be had",
       idof(3, 0),
       999,
       {full(3), {notold, {}, 0}, full(3), empty()},
       0,
       false,
       ""},
      {"a list answered 503 to the last, no record in it",
       idof(3, 0),
       999,
       {full(3), {503, {}, 0}, full(3), empty()},
       0,
       false,
       ""},
      {"an account answered 404", "", 999, {{404, {}, 0}}, 0, false, ""},
      {"a list page read only in part, without a record", "", 999, {full(2), {notold, {}, 0}}, 0, false, ""},
      {"the frontier deleted from the account: the whole list",
       "1",
       999,
       {full(3), full(3), empty()},
       0,
       true,
       newest},
      {"the frontier a video, the first record of its page",
       idof(2, 0),
       999,
       {full(2), {200, {"mp4", "jpg"}, 1}, full(2), empty()},
       2,
       true,
       newest},
      {"a page of videos alone goes on, and counts as whole",
       "",
       999,
       {full(2), {200, {"mp4", "mp4"}, 0}, full(2), empty()},
       0,
       true,
       newest},
      {"a page of videos alone holding the frontier",
       idof(2, 1),
       999,
       {full(2), {200, {"mp4", "mp4"}, 0}, full(2), empty()},
       2,
       true,
       newest},
      {"the frontier listed twice: the first page that holds it",
       idof(2, 0),
       999,
       {full(2), full(2), full(2), empty()},
       2,
       true,
       newest},
      {"the last page a walk may ask for ends a whole walk",
       "",
       2,
       {full(2), full(2), full(2), empty()},
       0,
       true,
       newest},
      {"the last page a walk may ask for, a photo missing",
       "",
       2,
       {full(2), {200, {"jpg", "jpg"}, 1}},
       0,
       false,
       ""},
      {"an empty account: complete, and nothing to record", "", 999, {empty()}, 0, true, ""},
      {"a walk of no page", "", 999, {}, 0, false, ""},
  };
  for (const Walk& w : walks) walk(w);
}

TEST(Frontier, APageNotListedIsNeverWholeEvenWithNoPhoto) {
  Frontier frontier("", 999);
  RecordList none;
  frontier.ended(1, 0);  // its list was never told
  EXPECT_FALSE(frontier.complete());
  frontier.listed(2, 200, none, 0);
  frontier.ended(2, 0);
  EXPECT_FALSE(frontier.complete()) << "once not whole, a walk stays so";
}

TEST(Frontier, HoldsOnlyOnceListed) {
  Frontier frontier("42", 999);
  EXPECT_FALSE(frontier.holds(1));
  RecordList records;
  records.add("41", "jpg");
  records.add("42", "jpg");
  frontier.listed(1, 200, records, 2);
  EXPECT_TRUE(frontier.holds(1));
  EXPECT_FALSE(frontier.holds(2));
}

TEST(Frontier, TheStopLineNamesThePage) {
  EXPECT_EQ(Frontier::stopline(7), "=== update: page 7 holds the last complete export's newest photo ===\n");
}

}  // namespace
