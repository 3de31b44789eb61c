// A page's count: the answers of its photos, taken in whatever order they
// come, then settled once against the files the disk lost, so that the
// count is what stands on the disk and never less than 0.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

class PageCount {
 public:
  // Photo `path`'s answer: saveimage's `got` (1 or 0), and what stood at
  // its path before (absent when this answer fetched it).
  void answer(const std::string& path, int got, Presence found);
  // How many photos have answered.
  size_t answered() const { return answered_; }
  // Whether a photo has answered 1: the page yields, unless the disk
  // loses every one of them.
  bool sure() const { return ones_ > 0; }
  // The count, once the page's files are settled: every answer of 1 but
  // those resting on a counted file in `lost`, each of which this page
  // fetched (the files of a page are settled before the next page keeps
  // any), with the later records of the same photo that found it on its
  // way to the disk. Called once; the answers are then spent.
  int settle(const std::vector<LostFile>& lost);
  // Of the count settled, the answers that rested on photos there before.
  int present() const { return present_; }

 private:
  // The later answers that rest on a file this page fetched, still on its
  // way to the disk: a photo listed twice. Only those are held by name, so
  // that a page of any size holds few.
  std::unordered_map<std::string, int> resting_;
  size_t answered_ = 0;
  int ones_ = 0, present_ = 0;
};
