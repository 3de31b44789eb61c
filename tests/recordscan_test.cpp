// The streaming scan against the whole-text scan of the record pattern: the
// same records, in the same order, wherever the pieces split the text.
#include "recordscan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/pattern.h"

namespace {

using namespace std::string_literals;
using Records = std::vector<std::string>;

Records wholescan(std::string_view text) {
  static const Pattern record(recordpattern);
  Records found;
  for (std::string_view match : record.findall(text)) found.emplace_back(match);
  return found;
}

// The text handed over in pieces that end at each of `cuts`, in order.
Records streamscan(std::string_view text, const std::vector<size_t>& cuts, size_t longest = 1 << 20) {
  Records found;
  RecordScan scan([&](std::string_view record) { found.emplace_back(record); }, longest);
  size_t from = 0;
  for (size_t cut : cuts) {
    EXPECT_TRUE(scan.add(text.substr(from, cut - from)));
    from = cut;
  }
  EXPECT_TRUE(scan.add(text.substr(from)));
  return found;
}

const std::string head = R"({"id":"12","short_id")";

const std::string texts[] = {
    "",
    head + R"(:"a","type":"jpg"})",
    head + R"(:"a","type":"jpg"},)" + head + R"(:"b","type":"png"})",
    // a head that fails in each of its parts, then a record
    R"({"id":"x"} {"id":"","short_id"} {"id":"1","sid"} {"id":"1"{"id":"2","short_id"})",
    // a record never spans a line feed; a head after the line feed still may
    head + ":\"a\",\n\"type\":\"jpg\"}" + head + "}",
    // heads inside a record in the making: the first one's "}" closes it
    head + head + head + "}}",
    // an opening cut short by another opening
    R"({"id":{"id":"7","short_id"}{"id":"007","short_id":{"x":1}})",
    // bytes of any kind
    "\0{\"id\":\"5\",\"short_id\":\"\xff\0\",\"type\":\"gif\"}\xfe"s,  // its length from the literal
    "no record at all, only {braces} and \"quotes\"\n",
    head + " without its close" + "\n" + head + " nor here",
};

TEST(RecordScan, FindsWhatTheWholeTextScanFindsAtEverySplit) {
  for (const std::string& text : texts) {
    const Records want = wholescan(text);
    SCOPED_TRACE("text [" + text + "]");
    EXPECT_EQ(streamscan(text, {}), want);
    for (size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(streamscan(text, {cut}), want) << "cut " << cut;
    std::vector<size_t> bytes;
    for (size_t cut = 1; cut < text.size(); ++cut) bytes.push_back(cut);
    EXPECT_EQ(streamscan(text, bytes), want) << "byte by byte";
  }
}

TEST(RecordScan, FindsWhatTheWholeTextScanFindsAtRandomSplits) {
  const std::string pieces[] = {R"({"id":")", R"(","short_id")", "7", "42", "\"", "{", "}", "\n", ",",
                                "x",          R"("type":"jpg")"};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), length(0, 60);
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    std::vector<size_t> cuts;
    for (size_t at = 0; at < text.size(); at += std::uniform_int_distribution<size_t>(1, 9)(rng))
      cuts.push_back(at);
    EXPECT_EQ(streamscan(text, cuts), wholescan(text)) << "text [" << text << "]";
  }
}

// A start is carried up to the bound, whatever becomes of it; one byte
// more stops the scan, wherever the pieces end, and it stays stopped.
TEST(RecordScan, StopsAtAStartPastItsBound) {
  const std::string blanks(100, ' ');
  const std::string record = head + blanks + "}", small = head + "}";
  const std::pair<const char*, std::string> cases[] = {
      {"a record", record},
      {"a start that fails at a line feed", head + blanks + "\n"},
      {"a start at the body's end", head + blanks},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const size_t length = text.back() == '}' ? text.size() : text.size() - (text.back() == '\n');
    for (size_t cut : {size_t{0}, size_t{3}, size_t{30}, text.size()}) {
      Records found;
      RecordScan fits([&](std::string_view r) { found.emplace_back(r); }, length);
      EXPECT_TRUE(fits.add(text.substr(0, cut)) && fits.add(text.substr(cut)) && fits.add("\n") &&
                  fits.add(small))
          << cut;
      EXPECT_EQ(found.size(), text == record ? 2u : 1u) << cut;

      found.clear();
      RecordScan over([&](std::string_view r) { found.emplace_back(r); }, length - 1);
      bool whole = over.add(text.substr(0, cut)) && over.add(text.substr(cut));
      EXPECT_FALSE(whole && over.add("\n")) << cut;
      EXPECT_FALSE(over.add(small)) << cut;
      EXPECT_EQ(found, Records{}) << cut;
    }
  }
}

}  // namespace
