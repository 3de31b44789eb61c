#include "recordscan.h"

#include <algorithm>

namespace {

constexpr std::string_view opening = R"({"id":")";
constexpr std::string_view middle = R"(","short_id")";

enum class Step { going, failed, closed };

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Matches as much of `literal` as `text` holds from *at on.
Step agree(std::string_view literal, std::string_view text, size_t* at, size_t* agreed) {
  while (*agreed < literal.size() && *at < text.size()) {
    if (text[*at] != literal[*agreed]) return Step::failed;
    ++*agreed;
    ++*at;
  }
  return Step::going;
}

// Carries a record in the making over `text` from *at on, the record's
// shape byte by byte: going on at the text's end (*at is then its size),
// failed at the byte that cannot belong to it, or closed at its "}". A
// line feed after the head fails it, and with it every record that could
// start inside it: none of them has a "}" before that line feed either.
Step advance(RecordScan::Progress* p, std::string_view text, size_t* at) {
  if (p->stage == 0 && agree(opening, text, at, &p->agreed) == Step::failed) return Step::failed;
  if (p->stage == 0 && p->agreed == opening.size()) *p = {1, 0};
  if (p->stage == 1) {
    while (*at < text.size() && isdigit(text[*at])) ++*at, ++p->agreed;
    if (*at == text.size()) return Step::going;
    if (p->agreed == 0) return Step::failed;
    *p = {2, 0};
  }
  if (p->stage == 2 && agree(middle, text, at, &p->agreed) == Step::failed) return Step::failed;
  if (p->stage == 2 && p->agreed == middle.size()) *p = {3, 0};
  if (p->stage != 3 || *at == text.size()) return Step::going;
  size_t end = text.find_first_of("}\n", *at);
  if (end == std::string_view::npos) {
    *at = text.size();
    return Step::going;
  }
  *at = end;
  return text[end] == '}' ? Step::closed : Step::failed;
}

}  // namespace

RecordScan::RecordScan(Found found, size_t longest) : found_(std::move(found)), longest_(longest) {}

// Each "{" is a start; a start that fails at some byte is followed by the
// next "{" from that byte on, as no start between them can close either;
// a record's end is followed by the next "{" after it.
bool RecordScan::add(std::string_view piece) {
  size_t at = held_.empty() ? 0 : extendheld(piece);
  while (!overlong_ && at < piece.size()) {
    size_t start = piece.find('{', at);
    if (start == std::string_view::npos) break;
    Progress progress;
    size_t end = start;
    Step step = advance(&progress, piece, &end);
    size_t length = (step == Step::closed ? end + 1 : end) - start;
    if (length > longest_) {
      overlong_ = true;
    } else if (step == Step::going) {
      held_.assign(piece.substr(start));
      progress_ = progress;
    } else if (step == Step::closed) {
      found_(piece.substr(start, length));
    }
    at = std::max(step == Step::closed ? end + 1 : end, start + 1);
  }
  return !overlong_;
}

// Takes the record in the making on into `piece`; where the scan goes on
// in it, or npos when all of it belongs to that record.
size_t RecordScan::extendheld(std::string_view piece) {
  size_t end = 0;
  Step step = advance(&progress_, piece, &end);
  size_t taken = step == Step::closed ? end + 1 : end;
  if (held_.size() + taken > longest_) {
    overlong_ = true;
  } else if (step == Step::going) {
    held_.append(piece);
    return std::string_view::npos;
  } else if (step == Step::closed) {
    held_.append(piece.substr(0, taken));
    found_(held_);
  }
  held_.clear();
  return taken;
}
