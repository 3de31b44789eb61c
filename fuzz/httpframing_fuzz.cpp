// The answer's header framing, fed any bytes as header lines (split at
// line feeds). Checked against a plain reading of the rules: the status
// line "HTTP/1.x" and three digits then a blank or the end, no 101, and
// Content-Length fields that are digits fitting 63 bits, all one value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/framing.h"

namespace {

std::string stripped(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return std::string(line);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

int statusof(const std::string& line) {
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || !digit(line[7]) || line[8] != ' ') return -1;
  if (!digit(line[9]) || !digit(line[10]) || !digit(line[11])) return -1;
  if (line.size() > 12 && line[12] != ' ') return -1;
  return std::stoi(line.substr(9, 3));
}

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Every item of every Content-Length field: the same run of digits, its
// leading zeros aside, of at most 19 digits below 2^63.
bool lengthsagree(const std::vector<std::string>& lines) {
  std::string first;
  bool seen = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos || lower(lines[i].substr(0, colon)) != "content-length") continue;
    std::string value = lines[i].substr(colon + 1) + ",";
    for (size_t at = 0, comma; (comma = value.find(',', at)) != std::string::npos; at = comma + 1) {
      std::string item = trim(value.substr(at, comma - at));
      if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
      item.erase(0, std::min(item.find_first_not_of('0'), item.size() - 1));
      if (item.size() > 19 || (item.size() == 19 && item > "9223372036854775807")) return false;
      if (seen && item != first) return false;
      first = item;
      seen = true;
    }
  }
  return true;
}

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "differs from the reference: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  HeaderLines header;
  HeaderLines::Outcome last = HeaderLines::Outcome::more;
  bool simple = true;  // no folded line, no 1xx: the reference covers it whole
  while (!text.empty() && last == HeaderLines::Outcome::more) {
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(stripped(text.substr(0, end)));
    last = header.add(text.substr(0, end));
    text.remove_prefix(end);
    const std::string& line = lines.back();
    if (lines.size() > 1 && !line.empty() && (line[0] == ' ' || line[0] == '\t')) simple = false;
    if (last == HeaderLines::Outcome::interim) simple = false;
  }
  if (lines.empty()) return 0;
  int status = statusof(lines[0]);
  if (status < 0 || status == 101) {
    expect(lines.size() == 1 && last == HeaderLines::Outcome::bad, "a bad status line is refused at once");
    return 0;
  }
  expect(header.answer().status >= 0 && header.answer().status <= 999, "status in range");
  if (!simple) return 0;
  expect(header.answer().status == status, "the status code");
  bool ended = lines.back().empty() && lines.size() > 1;
  if (!ended) {
    expect(last == HeaderLines::Outcome::more, "an unended header goes on");
  } else if (status >= 200) {  // below 200 the header is an interim one
    expect((last == HeaderLines::Outcome::final) == lengthsagree(lines), "the Content-Length rule");
  }
  return 0;
}
