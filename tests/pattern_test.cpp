// Pattern against RE2's plain unanchored search, which it must equal
// whatever shortcut it takes: texts built from pieces of the tool's own
// patterns (heads that do and do not go on to a match, digits, quotes,
// braces, line feeds), at random and by hand.
#include "platform/pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace {

const char* const expressions[] = {
    R"({"id":"[0-9]+","short_id".*?})",
    R"({"id":"[0-9]+","short_id")",
    R"("type":".*?")",
    "Error",
    "^.*/",
    "[^0-9]",
    "ab+c|abd",
    "a*",
};

RE2::Options bytewise() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// Every match by RE2's own unanchored search, as views into `text`.
std::vector<std::string_view> reference(const RE2& re, const std::string& text) {
  std::vector<std::string_view> found;
  re2::StringPiece m;
  size_t from = 0;
  while (from <= text.size() && re.Match(text, from, text.size(), RE2::UNANCHORED, &m, 1)) {
    found.emplace_back(m.data(), m.size());
    size_t end = static_cast<size_t>(m.data() - text.data()) + m.size();
    from = m.empty() ? end + 1 : end;
  }
  return found;
}

// Where each match starts, so that equal texts at other places do not pass.
std::vector<size_t> starts(const std::string& text, const std::vector<std::string_view>& found) {
  std::vector<size_t> at;
  for (std::string_view f : found) at.push_back(static_cast<size_t>(f.data() - text.data()));
  return at;
}

void expectsame(const char* expression, const std::string& text) {
  RE2 re(expression, bytewise());
  Pattern p(expression);
  SCOPED_TRACE(std::string("pattern ") + expression + " on [" + text + "]");
  std::vector<std::string_view> found = p.findall(text);
  std::vector<std::string_view> want = reference(re, text);
  ASSERT_EQ(found.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(found[i], want[i]);
  EXPECT_EQ(starts(text, found), starts(text, want));
  re2::StringPiece first;
  bool any = re.Match(text, 0, text.size(), RE2::UNANCHORED, &first, 1);
  std::string_view got = p.findfirst(text);
  EXPECT_EQ(got, any ? std::string_view(first.data(), first.size()) : std::string_view());
  if (any && !first.empty()) {
    EXPECT_EQ(got.data(), first.data());
  }
  EXPECT_EQ(p.foundin(text), any);
  std::string replaced = text;
  RE2::GlobalReplace(&replaced, re, "");
  EXPECT_EQ(p.replaceall(text, ""), replaced);
  replaced = text;
  RE2::GlobalReplace(&replaced, re, "<>");
  EXPECT_EQ(p.replaceall(text, "<>"), replaced);
}

TEST(Pattern, EqualsRe2OnChosenTexts) {
  const std::string texts[] = {
      "",
      R"({"id":"1","short_id":"a","type":"jpg"})",
      // a head that does not go on to a record, then a record
      R"({"id":"1","name":"x"}{"id":"2","short_id":"b","type":"png"})",
      // a head inside a head, and a record whose "}" lies on the next line
      R"({"id":"{"id":"3","short_id":"c"} {"id":"4","short_id"
}{"id":"5","short_id"})",
      // the type member after a cut-off one, and one with no closing quote
      R"("type":5,"type":"gif" "type":"open)",
      "x/y/z\nw/v",
      "ErrErrorError",
      "abdabbbcabc\nab",
  };
  for (const char* e : expressions) {
    for (const std::string& t : texts) expectsame(e, t);
  }
}

TEST(Pattern, EqualsRe2OnRandomTexts) {
  const std::string pieces[] = {R"({"id":")",
                                R"(","short_id")",
                                R"("type":")",
                                "7",
                                "42",
                                "\"",
                                "{",
                                "}",
                                "\n",
                                ",",
                                "/",
                                "x",
                                "Error",
                                "Err",
                                "ab",
                                "c",
                                "d",
                                "\xff",
                                std::string(1, '\0')};
  std::mt19937 rng(20230517);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), length(0, 40);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    for (const char* e : expressions) expectsame(e, text);
    if (HasFailure()) return;
  }
}

}  // namespace
