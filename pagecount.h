// A page's count: the answers of its photos, taken in whatever order they
// come, then settled once against the files the disk lost, so that the
// count is what stands on the disk and never less than 0.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class PageCount {
 public:
  // Photo `path`'s answer: saveimage's `got` (1 or 0), and whether it
  // rested on what stood there before.
  void answer(const std::string& path, int got, bool present);
  // How many photos have answered.
  size_t answered() const { return answered_; }
  // Whether a photo has answered 1: the page yields, unless the disk
  // loses every one of them.
  bool sure() const { return ones_ > 0; }
  // The count, once the page's files are settled: every answer of 1 but
  // those resting on a file in `lost` (a photo listed twice rests on its
  // one file twice). Called once; the answers are then spent.
  int settle(const std::vector<std::string>& lost);
  // Of the count settled, the answers that rested on photos there before.
  int present() const { return present_; }

 private:
  struct Answers {
    int ones = 0, present = 0;
  };
  // The answers that rest on a file fetched for this page, which the disk
  // may yet lose; an answer found present otherwise rests on a file
  // already on the disk, and is held only in the sums (a page of a
  // million photos all present holds none of their names).
  std::unordered_map<std::string, Answers> bypath_;
  size_t answered_ = 0;
  int ones_ = 0, present_ = 0;
};
