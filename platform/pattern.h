// Regular expressions over bytes: "." matches any byte but a line feed, and
// the match starting leftmost wins, the pattern's own preference deciding
// among matches at that start.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

class Pattern {
 public:
  // The expression is fixed in the tool; its compilation is not checked.
  explicit Pattern(std::string_view expression);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Every non-overlapping match, left to right, as views into `text`.
  std::vector<std::string_view> findall(std::string_view text) const;
  // The first match, or "" when there is none.
  std::string_view findfirst(std::string_view text) const;
  // `text` with every match replaced by `with`.
  std::string replaceall(std::string_view text, std::string_view with) const;
  // Whether the pattern matches anywhere in `text`.
  bool foundin(std::string_view text) const;

 private:
  bool leftmost(std::string_view text, size_t from, bool* headsonly, std::string_view* match) const;

  std::unique_ptr<re2::RE2> re_;
  // The bytes that every match begins with; may be empty.
  std::string head_;
  // For an expression that always matches exactly one byte: which bytes.
  std::unique_ptr<std::array<bool, 256>> onebyte_;
};
