// A page's count: what its photos answered, less what rested on files the
// disk lost, whatever order the answers came in.
#include "pagecount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct Answer {
  std::string path;
  int got;
  bool present;
};

struct Case {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::string> lost;
  int count, present;
};

// Whether `order` is one the scheduler may give: a later record of a photo
// fetched on the page answers only once the fetch has.
bool possible(const std::vector<Answer>& answers, const std::vector<size_t>& order) {
  for (size_t i = 0; i < order.size(); ++i) {
    const Answer& later = answers[order[i]];
    for (size_t j = i + 1; j < order.size(); ++j) {
      const Answer& earlier = answers[order[j]];
      if (earlier.path == later.path && order[j] < order[i]) return false;
    }
  }
  return true;
}

TEST(PageCount, IsWhatStandsOnTheDiskInEveryOrderOfTheAnswers) {
  const Case cases[] = {
      {"photos got and found present", {{"a", 1, false}, {"b", 1, true}, {"c", 0, false}}, {}, 2, 1},
      {"a photo got, lost on the way", {{"a", 1, false}, {"b", 1, false}}, {"a"}, 1, 0},
      {"a photo listed twice, its one file lost",
       {{"a", 1, false}, {"a", 1, true}, {"b", 1, true}},
       {"a"},
       1,
       1},
      {"a photo listed twice, kept", {{"a", 1, false}, {"a", 1, true}}, {}, 2, 1},
      {"a photo there before, listed twice", {{"a", 1, true}, {"a", 1, true}}, {}, 2, 2},
      {"a photo failed, then fetched by its second record", {{"a", 0, false}, {"a", 1, false}}, {"a"}, 0, 0},
      {"every photo lost: never below 0", {{"a", 1, false}, {"b", 1, false}}, {"a", "b", "a"}, 0, 0},
      {"a snapshot lost: not the page's", {{"a", 1, false}}, {"1.xml"}, 1, 0},
      {"another page's photo lost: not this page's", {{"a", 1, true}}, {"a"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> order(c.answers.size());
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
      if (!possible(c.answers, order)) continue;
      ++orders;
      PageCount count;
      for (size_t i : order) count.answer(c.answers[i].path, c.answers[i].got, c.answers[i].present);
      EXPECT_EQ(count.answered(), c.answers.size());
      EXPECT_EQ(count.sure(),
                std::any_of(c.answers.begin(), c.answers.end(), [](const Answer& a) { return a.got == 1; }));
      EXPECT_EQ(count.settle(c.lost), c.count);
      EXPECT_EQ(count.present(), c.present);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_GT(orders, 0);
  }
}

}  // namespace
