// The harvest of one list page: its photo records, their photos, and the
// XML snapshot of a page that yielded any; and the walk that harvests the
// pages in turn, the next one asked for ahead when photos are fetched
// several at once.
#pragma once

#include <memory>
#include <string>

class Frontier;
class Scheduler;

// What a walk met, for the word a person at a terminal gets at its end.
struct WalkTally {
  int listed = 0;   // the photo records of the pages harvested
  int present = 0;  // the answers that rest on photos standing there before
  // The list page that could not be had and ended the walk (0: none), the
  // status of its last answer (0: none came) and what it said ("503
  // Service Unavailable", or why no answer came).
  int endpage = 0, endstatus = 0;
  std::string endanswer;
};

// The export directory text of an account: ".", the separator, the account
// name unchanged, the separator.
std::string exportdir(const std::string& username);

// The pages of `username` harvested in turn into its export directory,
// their photos fetched up to `jobs` at once. With more than one job and
// `ahead`, requests may run ahead of their lines (goahead says which):
// never more than one page ahead of the one shown, and what is printed,
// stored and counted stays that of one at a time. Pages up to `lastpage`
// are asked for.
class Walk {
 public:
  Walk(std::string username, int jobs, bool ahead, int lastpage);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Harvests list page `page` (each page after the one before) and returns
  // how many of its photos stand in the export directory afterwards (0 or
  // more). *nophoto tells whether the list held records and none of them a
  // photo (videos only, say): such a page is not the end of the list.
  int savedata(int page, bool* nophoto);
  const WalkTally& tally() const { return tally_; }
  // An update walk: `frontier` is told each page's list as it is read, and
  // once the page shown holds the frontier nothing past it is asked for.
  void follow(Frontier* frontier) { frontier_ = frontier; }

 private:
  struct Feed;
  struct Snapshot;

  int harvest(int page, bool* nophoto);
  std::unique_ptr<Feed> listof(int page);
  void notelist(int page, const Feed& records);
  void feed(Feed& records, bool ahead);
  void goahead(int page, bool nophoto);
  void pagesnapshot(int page);
  void startover();

  std::string username_, dir_;
  int jobs_, lastpage_;
  bool ahead_;
  std::unique_ptr<Scheduler> plan_;
  std::unique_ptr<Feed> next_;          // the next page, asked for ahead
  std::shared_ptr<Snapshot> snapshot_;  // the page shown's, asked for ahead
  int askedahead_ = 0;                  // the last page goahead asked ahead for
  WalkTally tally_;
  Frontier* frontier_ = nullptr;  // an update walk's rule; none in a full walk
};

// Harvests list page `page` of `username` alone, as a walk of one page.
int savedata(std::string username, int page, int jobs = 1, bool* nophoto = nullptr);
