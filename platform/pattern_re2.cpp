#include <re2/re2.h>

#include "platform/pattern.h"

namespace {

// Latin-1 makes RE2 work on bytes, so any byte but a line feed is a ".",
// invalid UTF-8 included; RE2's default is leftmost-first matching.
RE2::Options bytewise() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }

// A bracket expression with no escape and no bracket inside matches exactly
// one byte at a time. Replacing its matches then goes by a table of those
// bytes rather than by a search per match, which for a class that matches
// most of a text (the id's digit filter) is a whole RE2 search per byte.
bool isplainclass(std::string_view expression) {
  return expression.size() >= 3 && expression.front() == '[' && expression.back() == ']' &&
         expression.substr(1, expression.size() - 2).find_first_of("[]\\") == std::string_view::npos;
}

bool hit(const std::array<bool, 256>& table, char c) { return table[static_cast<unsigned char>(c)]; }

// The bytes every match begins with. RE2 bounds the matches from below and
// above; what both bounds share at their head, every string between them
// shares too.
std::string sharedhead(const RE2& re) {
  std::string low, high;
  if (!re.PossibleMatchRange(&low, &high, 16)) return {};
  size_t n = 0;
  while (n < low.size() && n < high.size() && low[n] == high[n]) ++n;
  return low.substr(0, n);
}

}  // namespace

Pattern::Pattern(std::string_view expression) : re_(std::make_unique<RE2>(piece(expression), bytewise())) {
  if (!re_->ok()) return;
  head_ = sharedhead(*re_);
  if (!isplainclass(expression)) return;
  // RE2 itself says which bytes the class holds, so the table cannot differ from it.
  onebyte_ = std::make_unique<std::array<bool, 256>>();
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    (*onebyte_)[b] = RE2::FullMatch(re2::StringPiece(&c, 1), *re_);
  }
}

Pattern::~Pattern() = default;

// The leftmost match starting at or after `from`, the same as RE2's own
// unanchored search. A match can only start where the shared head stands,
// so the head is looked for first and RE2 asked for a match anchored there:
// one forward pass over the match, where an unanchored search makes a
// second, backward pass to find the start. After a head with no match at
// it, the search goes by RE2 alone (`*headsonly` turns false), which keeps
// the time linear in the text whatever the text holds.
bool Pattern::leftmost(std::string_view text, size_t from, bool* headsonly, std::string_view* match) const {
  re2::StringPiece found;
  if (*headsonly && !head_.empty()) {
    size_t at = text.find(head_, from);
    if (at == std::string_view::npos) return false;
    if (re_->Match(piece(text), at, text.size(), RE2::ANCHOR_START, &found, 1)) {
      *match = {found.data(), found.size()};
      return true;
    }
    *headsonly = false;
    from = at + 1;
  }
  if (!re_->Match(piece(text), from, text.size(), RE2::UNANCHORED, &found, 1)) return false;
  *match = {found.data(), found.size()};
  return true;
}

std::vector<std::string_view> Pattern::findall(std::string_view text) const {
  std::vector<std::string_view> found;
  std::string_view match;
  bool headsonly = true;
  size_t from = 0;
  while (from <= text.size() && leftmost(text, from, &headsonly, &match)) {
    found.push_back(match);
    size_t end = static_cast<size_t>(match.data() - text.data()) + match.size();
    from = match.empty() ? end + 1 : end;
  }
  return found;
}

std::string_view Pattern::findfirst(std::string_view text) const {
  std::string_view match;
  bool headsonly = true;
  return leftmost(text, 0, &headsonly, &match) ? match : std::string_view();
}

std::string Pattern::replaceall(std::string_view text, std::string_view with) const {
  // A backslash in `with` is RE2's rewrite syntax, left to RE2.
  if (onebyte_ && with.find('\\') == std::string_view::npos) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (hit(*onebyte_, c)) {
        out.append(with);
      } else {
        out += c;
      }
    }
    return out;
  }
  std::string out(text);
  RE2::GlobalReplace(&out, *re_, piece(with));
  return out;
}

bool Pattern::foundin(std::string_view text) const {
  return re_->Match(piece(text), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}
