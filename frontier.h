// The rule of an update walk: the page after which it stops, and whether
// the walk proved that every photo down to where it stopped is on the
// disk, so that the update record may move. Told what each page listed
// and what each page got; it fetches, prints and stores nothing.
#pragma once

#include <cstddef>
#include <string>

class RecordList;

class Frontier {
 public:
  // `recorded` is the frontier the update record holds: the id of page 1's
  // first record as the last complete walk read it ("" when there is no
  // record, or none that could be read: the walk then goes to the end of
  // the list). `lastpage` is the last page a walk may ask for.
  Frontier(std::string recorded, int lastpage);

  // Page `page`'s list was read whole: its last answer's `status`, its
  // `records` (of any type) and how many of them are `photos` the walk
  // fetches. Pages are told in turn, each before the next page's list is
  // asked for.
  void listed(int page, int status, const RecordList& records, size_t photos);
  // Whether page `page` has been listed and holds the recorded frontier:
  // the walk then stops after it and asks for no later page, not even
  // ahead. Only the first page that holds it counts.
  bool holds(int page) const;
  // Page `page` ended with `count` of its photos on the disk (its count).
  // Pages end in turn, from 1.
  void ended(int page, int count);

  // Whether the pages ended so far make a complete walk: each was listed
  // whole, answered 200, and has every photo it lists on the disk, and the
  // last of them ends the list (200 with no record in it), is the page
  // that holds the frontier, or is the last page a walk may ask for.
  bool complete() const;
  // What a complete walk moves the record to: page 1's first record's id;
  // "" when the record is to stay as it is (the walk was not complete, it
  // listed no record on page 1, or the record holds that id already).
  std::string moveto() const;
  // The line printed before the closing block of a walk that stopped
  // after page `page`, which holds the frontier.
  static std::string stopline(int page);

 private:
  std::string recorded_, newest_;
  int lastpage_;
  int listedpage_ = 0;    // the last page listed
  int listedstatus_ = 0;  // its answer
  size_t listedrecords_ = 0, listedphotos_ = 0;
  int frontierpage_ = 0;  // the first page that holds the frontier; 0: none yet
  int endedpage_ = 0;     // the last page ended
  // Every page ended so far was listed whole, answered 200, and has all its
  // photos on the disk.
  bool whole_ = true;
  bool lastempty_ = false;  // the last page ended listed no record
};
