// ASCII text helpers for protocol words (field names, schemes, host names),
// where letter case is ASCII-only whatever the locale.
#pragma once

#include <string>
#include <string_view>

inline char asciilower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciilower(c);
  return out;
}

// Whether `a` and `b` are the same text but for ASCII letter case.
inline bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciilower(a[i]) != asciilower(b[i])) return false;
  }
  return true;
}

// `text` without the blanks and tabs around it.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
