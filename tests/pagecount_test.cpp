// A page's count: what its photos answered, less what rested on files the
// disk lost, whatever order the answers came in.
#include "pagecount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Short names for the rows: a photo not on the disk before, one already there, and one whose file
// an earlier record is still getting.
constexpr Presence fetched = Presence::absent, there = Presence::ondisk, waiting = Presence::waiting;

struct Answer {
  std::string path;
  int got;
  Presence found;
};

// `count` and `present` are what is expected once the lost files are settled.
struct Case {
  const char* name;
  std::vector<Answer> answers;
  std::vector<LostFile> lost;
  int count, present;
};

LostFile photo(const char* path) { return {path, std::string("sync ") + path + ": Input/output error"}; }
// The false marks a file that is no photo, so losing it takes nothing from the count.
LostFile snapshot(const char* path) {
  return {path, std::string("sync ") + path + ": Input/output error", false};
}

// Whether `order` is one the scheduler may give: a later record of a photo
// answers only once the earlier one has.
bool possible(const std::vector<Answer>& answers, const std::vector<size_t>& order) {
  // For records a, a, b three of the six orders pass: 0 1 2, 0 2 1 and 2 0 1.
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t j = i + 1; j < order.size(); ++j) {
      if (answers[order[j]].path == answers[order[i]].path && order[j] < order[i]) return false;
    }
  }
  return true;
}

TEST(PageCount, IsWhatStandsOnTheDiskInEveryOrderOfTheAnswers) {
  // A lost file takes away each record that rested on it: a, a and b got make 3, less 2 for the
  // lost a, which leaves 1.
  const Case cases[] = {
      {"photos got and found present", {{"a", 1, fetched}, {"b", 1, there}, {"c", 0, fetched}}, {}, 2, 1},
      {"a photo got, lost on the way", {{"a", 1, fetched}, {"b", 1, fetched}}, {photo("a")}, 1, 0},
      {"a photo listed twice, its one file lost",
       {{"a", 1, fetched}, {"a", 1, waiting}, {"b", 1, there}},
       {photo("a")},
       1,
       1},
      {"a photo listed twice, kept", {{"a", 1, fetched}, {"a", 1, waiting}}, {}, 2, 1},
      {"a photo there before, listed twice", {{"a", 1, there}, {"a", 1, there}}, {}, 2, 2},
      {"a photo failed, then fetched by its second record",
       {{"a", 0, fetched}, {"a", 1, fetched}},
       {photo("a")},
       0,
       0},
      {"every photo lost", {{"a", 1, fetched}, {"b", 1, fetched}}, {photo("a"), photo("b")}, 0, 0},
      {"a snapshot lost: it counts on no page", {{"a", 1, fetched}}, {snapshot("1.xml")}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> order(c.answers.size());
    // Permutations are stepped through in rising order, so starting from the sorted one is what
    // reaches them all.
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
      // In a do loop, continue still evaluates the condition, so the next order is taken.
      if (!possible(c.answers, order)) continue;
      ++orders;
      PageCount count;
      for (size_t i : order) count.answer(c.answers[i].path, c.answers[i].got, c.answers[i].found);
      EXPECT_EQ(count.answered(), c.answers.size());
      // Asked before settling: it holds once any photo was got, even where the count then falls to
      // 0.
      EXPECT_EQ(count.sure(),
                std::any_of(c.answers.begin(), c.answers.end(), [](const Answer& a) { return a.got == 1; }));
      EXPECT_EQ(count.settle(c.lost), c.count);
      EXPECT_EQ(count.present(), c.present);
    } while (std::next_permutation(order.begin(), order.end()));
    // Without this, a filter that refused every order would let the case pass unchecked.
    EXPECT_GT(orders, 0);
  }
}

}  // namespace
