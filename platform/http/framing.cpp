/*
 * Turns the header lines of an HTTP/1.x answer into a status, a reason and a list of fields, one
 * line per call to add. The first line must read as a status line; later ones add or continue
 * fields until an empty line leads to endheader. After a 1xx header that waits for a new status
 * line; otherwise it checks the Content-Length fields before the header counts as final. A bad
 * outcome leaves its cause in failure_.
 */
#include "platform/http/framing.h"

#include <cstdint>

#include "platform/text.h"

namespace {

std::string_view withoutlineend(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x" and a three-digit code, then a space or the line's end.
bool readstatusline(std::string_view line, HttpAnswer* answer) {
  // The size test comes first so that the fixed positions read below exist: "HTTP/1.1 200" has
  // exactly 12 characters, the shortest line accepted.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !isdigit(line[7]) || line[8] != ' ') return false;
  if (!isdigit(line[9]) || !isdigit(line[10]) || !isdigit(line[11])) return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  answer->status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  answer->reason = trimmed(line.substr(12));
  return true;
}

// One or more digits that fit in 63 bits.
bool readlength(std::string_view text, std::int64_t* n) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  *n = 0;
  for (char c : text) {
    // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a 7
    // still fits and gives INT64_MAX, while an 8 is refused.
    if (*n > (INT64_MAX - (c - '0')) / 10) return false;
    *n = *n * 10 + (c - '0');
  }
  return true;
}

// Every Content-Length field, and every item of a list in one, must read
// as a length, and all of them the same one.
bool lengthsagree(const HttpAnswer& answer, std::string* said) {
  bool ok = true, seen = false;
  std::int64_t first = 0;
  for (const auto& [field, value] : answer.fields) {
    if (!sameletters(field, "Content-Length")) continue;
    said->append(said->empty() ? "" : ", ").append(value);
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::int64_t n = 0;
      // Once false, ok stays false, so comparing with the item just before is enough: "5, 5"
      // agrees, while "5, 6" fails, and so does "5," on its empty second item.
      ok = ok && readlength(trimmed(rest.substr(0, comma)), &n) && (!seen || n == first);
      first = n;
      seen = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return ok;
}

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (sameletters(field, name)) return value;
  }
  return {};
}

std::string badstatusline(std::string_view line) {
  return "bad status line " + std::string(withoutlineend(line.substr(0, 100)));
}

HeaderLines::Outcome HeaderLines::add(std::string_view line) {
  if (final_) return Outcome::final;  // a trailer of a chunked body: not a header field
  line = withoutlineend(line);
  if (atstatusline_) {
    atstatusline_ = false;
    // Drops what an interim header left behind, so that a 1xx answer's fields don't mix with those
    // of the answer after it.
    answer_ = HttpAnswer{};
    if (!readstatusline(line, &answer_)) {
      failure_ = badstatusline(line);
      return Outcome::bad;
    }
    if (answer_.status == 101) {
      failure_ = "101 answer, though no protocol switch was asked for";
      return Outcome::bad;
    }
  } else if (line.empty()) {
    return endheader();
  } else if ((line.front() == ' ' || line.front() == '\t') && !answer_.fields.empty()) {
    std::string& value = answer_.fields.back().second;
    value += ' ';
    value.append(trimmed(line));
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    answer_.fields.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trimmed(line.substr(colon + 1))));
  }
  return Outcome::more;
}

HeaderLines::Outcome HeaderLines::endheader() {
  if (answer_.status < 200) {
    atstatusline_ = true;
    return Outcome::interim;
  }
  if (std::string said; !lengthsagree(answer_, &said)) {
    failure_ = "bad Content-Length " + said;
    return Outcome::bad;
  }
  final_ = true;
  return Outcome::final;
}
